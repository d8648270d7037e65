-- kesmo.utils: helpers for the format scripts that read other samplers' program files.
--
-- Served from memory by the script engine; a file kesmo/utils.lua in Scripts or Scripts/Libs takes
-- its place. Every read that decodes a value goes through the struct library and returns the value
-- followed by the position after it within the bytes just read, as struct.unpack does.

local utils = { version = 1 }

local FileReader = {}
FileReader.__index = FileReader

-- Opens the file for reading as bytes; nil when it cannot be opened or has no size.
function FileReader.create (filename)
    local f = io.open (filename, "rb")

    if f == nil then
        return nil
    end

    local size = f:seek ("end")

    if size == nil or f:seek ("set", 0) == nil then
        f:close ()
        return nil
    end

    return setmetatable ({ f = f, filename = filename, total_size = size, endian = "<" }, FileReader)
end

function FileReader:close ()
    self.f:close ()
end

function FileReader:tell ()
    return self.f:seek ()
end

-- Positions outside the file are brought to its start or end.
function FileReader:seek (pos)
    self.f:seek ("set", math.limit (0, self.total_size, pos))
end

-- Moves from the current position; like seek, it stays within the file.
function FileReader:skip (n)
    self:seek (self:tell () + n)
end

function FileReader:size ()
    return self.total_size
end

function FileReader:finished ()
    return self:tell () >= self.total_size
end

function FileReader:set_endian (little)
    if little then
        self.endian = "<"
    else
        self.endian = ">"
    end
end

function FileReader:read_all ()
    return self.f:read ("*a")
end

-- Nothing to read gives an empty text: Lua's own reader makes its empty text from a null pointer.
function FileReader:read_bytes (size)
    if size < 1 then
        return ""
    end

    return self.f:read (size)
end

function FileReader:read_byte ()
    return struct.unpack ("B", self.f:read (1))
end

function FileReader:read_byte_signed ()
    return struct.unpack ("b", self.f:read (1))
end

function FileReader:read_word ()
    return struct.unpack (self.endian .. "I2", self.f:read (2))
end

function FileReader:read_word_signed ()
    return struct.unpack (self.endian .. "i2", self.f:read (2))
end

function FileReader:read_dword ()
    return struct.unpack (self.endian .. "I4", self.f:read (4))
end

function FileReader:read_dword_signed ()
    return struct.unpack (self.endian .. "i4", self.f:read (4))
end

-- The text up to the first zero byte of the next size bytes, or all of them when none is zero.
function FileReader:read_string (size)
    return struct.unpack ("S", self:read_bytes (size))
end

utils.FileReader = FileReader

return utils
