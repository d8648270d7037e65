-- A text program that names its sample files, as SFZ and similar formats do: each "sample=" line
-- loads a file beside the program (with its metadata, or without when the line says so), each
-- "embedded=" line loads the bytes that follow it in the program itself as a sample stream.
engine:register_format { version = 5, wildcard = "*.klst", import = function (path)
    local f = io.open (path, "rb")
    if f == nil then return 0 end
    local text = f:read ("*a")
    f:close ()
    local p = engine:get_program (0)
    local zones = 0

    for line in text:gmatch ("[^\n]*") do
        if zones >= 16 then break end
        local name = line:match ("^sample=(.+)$")
        if name ~= nil then
            local z = p:add_zone ()
            zones = zones + 1
            pcall (engine.load_sample, engine, z, engine:get_sample_path (path, nil, name), not line:find ("nometa"))
        end
    end

    local embedded = text:find ("\nembedded=", 1, true)
    if embedded ~= nil then
        local z = p:add_zone ()
        pcall (engine.load_sample_buffer, engine, z, text:sub (embedded + 10), true)
    end

    return 1
end }
