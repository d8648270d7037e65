-- A binary program read with kesmo.utils, as format scripts for other samplers read theirs: a
-- magic, a zone count, then per zone a name, tuning, depth, frame count, root key and raw PCM.
local utils = require ("kesmo.utils")

engine:register_format { version = 5, wildcard = "*.kbin", import = function (path)
    local r = utils.FileReader.create (path)
    if r == nil or r:read_bytes (4) ~= "KBIN" then return 0 end
    r:set_endian (false)
    local count = r:read_word ()
    local p = engine:get_program (0)
    local loaders = { [16] = engine.load_sample_sint16, [24] = engine.load_sample_sint24, [32] = engine.load_sample_sint32 }

    for i = 1, math.min (count, 64) do
        if r:finished () then break end
        local z = p:add_zone ()
        z:set_name (r:read_string (r:read_byte ()))
        z.midi_fine_tune = r:read_dword_signed ()
        local bits = r:read_byte ()
        r:set_endian (i % 2 == 0)
        local frames = r:read_dword ()
        z.midi_root_key = r:read_word_signed ()
        local data = r:read_bytes (math.min (frames * 4, 1048576))
        local load = loaders[bits]
        if load ~= nil then pcall (load, engine, z, 1 + i % 2, frames, 0, data) end
    end

    r:close ()
    return 1
end }
