-- The generic bindings' edge cases, run as one script: the first failed check ends it with its
-- description.

local function same (actual, expected, what)
    if actual ~= expected then
        error (string.format ("%s: expected %q, got %q", what, tostring (expected), tostring (actual)), 2)
    end
end

local function list (t, expected, what)
    same (#t, #expected, what .. " (length)")
    for i = 1, #expected do
        same (t[i], expected[i], what .. " [" .. i .. "]")
    end
end

local function raises (fn, pattern, what)
    local ok, message = pcall (fn)
    if ok then
        error (what .. ": no error", 2)
    end
    if not tostring (message):find (pattern, 1, true) then
        error (what .. ": unexpected message " .. tostring (message), 2)
    end
end

-- math
same (math.limit (0, 10, 12), 10, "limit above")
same (math.limit (0, 10, -3), 0, "limit below")
same (math.limit (0, 10, 4), 4, "limit inside")
same (math.round (2.5), 2, "round 2.5")
same (math.round (3.5), 4, "round 3.5")
same (math.round (-2.5), -2, "round -2.5")
same (math.round (2.6), 3, "round 2.6")
same (math.trunc (-2.7), -2, "trunc -2.7")
same (math.trunc (2.7), 2, "trunc 2.7")
same (math.round (1e300), 2147483647, "round saturates high")
same (math.round (-1 / 0), -2147483648, "round saturates low")
same (math.trunc (1 / 0), 2147483647, "trunc saturates")
same (math.trunc ("7.9"), 7, "trunc of numeric text")
raises (function () return math.round (0 / 0) end, "no integer representation", "round NaN")
raises (function () return math.trunc () end, "number expected, got no value", "trunc without argument")
raises (function () return math.limit (0, 1) end, "bad argument #3 to 'limit'", "limit without value")
same (math.floor (2.5), 2, "standard math kept")

-- dsp
same (dsp.lin2db (0), -200, "lin2db 0")
same (dsp.lin2db (1), 0, "lin2db 1")
same (dsp.lin2db (-1), -200, "lin2db negative")
assert (math.abs (dsp.lin2db (10) - 20) < 1e-12, "lin2db 10")
same (dsp.db2lin (-200), 0, "db2lin -200")
same (dsp.db2lin (0), 1, "db2lin 0")
assert (math.abs (dsp.db2lin (20) - 10) < 1e-12, "db2lin 20")
same (dsp.lin2lin (5, 0, 10, 100, 200), 150, "lin2lin")
same (dsp.lin2lin (20, 0, 10, 0, 1), 2, "lin2lin does not clamp")

-- string
list (("a,,b"):split (","), { "a", "", "b" }, "split keeps empty pieces")
list (string.split ("abc", ","), { "abc" }, "split without separator in text")
list (string.split ("a;bxc;d", ";x"), { "a", "bxc", "d" }, "split at the separator's first character")
list (string.split ("a,b,", ","), { "a", "b", "" }, "split with a trailing separator")
list (string.split ("", ","), { "" }, "split of the empty text")
list (string.split ("a,b", ""), { "a,b" }, "split with an empty separator")
list (string.split (12.5, "."), { "12", "5" }, "split of a number")
local r, n = ("aaa"):replace ("aa", "b")
same (r, "ba", "replace without overlaps")
same (n, 1, "replace count")
r, n = ("a.b.c"):replace (".", "")
same (r, "abc", "replace is plain")
same (n, 2, "replace plain count")
r, n = string.replace ("abc", "", "x")
same (r, "abc", "replace with an empty search text")
same (n, 0, "replace with an empty search text counts nothing")
r, n = string.replace ("a\0b\0", "\0", "-")
same (r, "a-b-", "replace of zero bytes")
raises (function () return string.split (nil, ",") end, "string expected, got nil", "split of nil")
raises (function () return string.split ("a", nil) end, "bad argument #2 to 'split'", "split at nil")
raises (function () return string.replace ("a", nil, "b") end, "bad argument #2 to 'replace'", "replace of nil")
same (string.format ("%d", 3), "3", "standard string kept")

-- io
same (io.fileext ("/x/y.tar.gz"), "gz", "fileext")
same (io.filenoext ("/x/y.tar.gz"), "y.tar", "filenoext")
same (io.fileext ("/x/y"), "", "fileext without extension")
same (io.filenoext ("/x/y"), "y", "filenoext without extension")
same (io.dirname ("name.wav"), "name.wav", "dirname of a bare name")
same (io.dirname ("/x"), "/", "dirname below the root")
same (io.dirname ("/x/y/z.wav"), "/x/y", "dirname")
same (io.dirname ("rel/z.wav"), "rel", "dirname of a relative path")
same (io.basename ("/x/y/z.wav"), "z.wav", "basename")
same (io.basename ("z.wav"), "z.wav", "basename of a bare name")
same (io.fileext ("/x.d/y"), "", "fileext looks at the last component only")
same (io.exists ("/"), true, "exists /")
same (io.exists ("/no/such/path/at/all"), false, "exists of a missing path")
same (io.exists (nil), false, "exists of nil")
same (io.dirname (nil), "", "dirname of nil")
raises (function () return io.basename ({}) end, "string expected, got table", "basename of a table")
same (type (io.open), "function", "standard io kept")

-- system
same (system.os (), "Linux", "os")
same (system.bits (), 64, "bits")
same (system.little_endian (), true, "little_endian")
same (system.sep (), "/", "sep")

-- logger
logger.log (nil)
logger.log ("generic bindings script running")
logger.log (12)
raises (function () logger.log ({}) end, "string expected, got table", "log of a table")

-- bit and struct
same (bit.band (0xff, 0x0f), 0x0f, "bit loads")
same (bit.tohex (255, 2), "ff", "bit.tohex")
same (struct.pack ("<I2", 0x1234), "\52\18", "struct loads")

-- xml
local x = xml.Xml ("<p><name>Pad</name><gain>3</gain></p>")
same (x:is_valid (), true, "valid document")
same (x:error (), "", "no error text")
local t = x:convertToTable ()
same (t.p.name, "Pad", "text element")
same (t.p.gain, "3", "values stay strings")

t = xml.Xml ("<zones><zone><n>1</n></zone><zone><n>2</n></zone></zones>"):convertToTable ()
same (#t.zones, 2, "same tags give an array")
same (t.zones[2].n, "2", "array element")

t = xml.Xml ("<zones><zone><n>1</n></zone></zones>"):convertToTable ()
same (t.zones.zone.n, "1", "a single child goes by its tag name")
same (#t.zones, 0, "a single child makes no array")

t = xml.Xml ("<zones a='1' b='2'/>"):convertToTable ()
same (next (t), nil, "an element without child nodes contributes nothing")

t = xml.Xml ("<p>\n  <name>  Pad  </name>\n  <empty x='1'/>\n  <name>Lead</name>\n</p>"):convertToTable ()
same (t.p.name, "Lead", "a later child of the same tag replaces an earlier one")
same (t.p.empty, nil, "empty element skipped")

t = xml.Xml ("<?xml version='1.0'?><!-- c --><a><b>x<!-- c -->y</b></a>"):convertToTable ()
same (t.a.b, "xy", "comments inside text")

t = xml.Xml ("<a>mixed <b>1</b> content</a>"):convertToTable ()
same (t.a.b, "1", "mixed content keeps the elements")

t = xml.Xml ("<a><![CDATA[<raw>]]></a>"):convertToTable ()
same (t.a, "<raw>", "CDATA is text")

t = xml.Xml ("<a>&lt;&amp;&#65;&#x42;</a>"):convertToTable ()
same (t.a, "<&AB", "entities")

local bad = xml.Xml ("<a><b></a>")
same (bad:is_valid (), false, "unmatched tags")
assert (bad:error () ~= "", "a failed document has an error text")
same (next (bad:convertToTable ()), nil, "a failed document converts to an empty table")

same (xml.Xml (nil):is_valid (), false, "nil is an empty document")
same (xml.Xml (""):error (), "not enough input", "empty document error")
same (xml.Xml ("\239\187\191<a><b>1</b></a>"):convertToTable ().a.b, "1", "byte order mark")

-- zip: a missing archive has no entries
local z = zip.ZipFile ("/no/such/archive.zip")
same (#z:files (), 0, "missing archive")
same (z:unpack_file ("x"), nil, "entry of a missing archive")
same (#zip.ZipFile (nil):files (), 0, "archive of nil")
raises (function () return z:unpack_file (nil) end, "string expected, got nil", "unpack_file of nil")

-- classes are closed and check their objects
raises (function () x.extra = 1 end, "no member named 'extra'", "new member on Xml")
raises (function () z.files = 1 end, "no member named 'files'", "method replaced on ZipFile")
raises (function () xml.Xml.create = 1 end, "no member named 'create'", "new member on the class")
raises (function () return x.is_valid () end, "Xml expected, got no value", "dot call")
raises (function () return x.is_valid (z) end, "Xml expected, got ZipFile", "other class")
raises (function () return z.files (x) end, "ZipFile expected, got Xml", "other class")
raises (function () return z.files ({}) end, "ZipFile expected, got table", "plain table")
raises (function () return xml.Xml ({}) end, "string expected, got table", "constructor argument")

generic_bindings_done = true
