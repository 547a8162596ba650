-- Seeds of the resource reader: a small PE32 program file of one code
-- section (room for more section headers) and a small .ico of two images.
--   luajit make_resource_seeds.lua PE-OUT ICO-OUT
local function u16(v) return string.char(v % 256, math.floor(v / 256) % 256) end
local function u32(v) return u16(v % 65536) .. u16(math.floor(v / 65536)) end

local function write(path, bytes)
  local f = assert(io.open(path, "wb"))
  f:write(bytes)
  f:close()
end

local function pad(s, n) return s .. string.rep("\0", n - #s) end

local pe_out, ico_out = ...
assert(pe_out and ico_out, "usage: make_resource_seeds.lua PE-OUT ICO-OUT")

-- Optional header (PE32, 224 bytes): entry point 0x1000, section
-- alignment 0x1000, file alignment 0x200, SizeOfImage 0x2000,
-- SizeOfHeaders 0x400, console subsystem, 16 data directories.
local optional = u16(0x10B) .. string.rep("\0", 14) .. u32(0x1000) .. string.rep("\0", 12) ..
                 u32(0x1000) .. u32(0x200) .. string.rep("\0", 16) .. u32(0x2000) .. u32(0x400) ..
                 u32(0) .. u16(3)
optional = pad(optional, 92) .. u32(16)
optional = pad(optional, 224)
local section = pad(".text", 8) .. u32(0x200) .. u32(0x1000) .. u32(0x200) .. u32(0x400) ..
                string.rep("\0", 12) .. u32(0x60000020)
local head = pad("MZ", 0x3C) .. u32(0x80)
head = pad(head, 0x80) .. "PE\0\0" .. u16(0x14C) .. u16(1) .. string.rep("\0", 12) .. u16(224) .. u16(0)
head = head .. optional .. section
local code = {}
for i = 0, 0x1FF do code[#code + 1] = string.char(i * 7 % 251) end
write(pe_out, pad(head, 0x400) .. table.concat(code))

local images = { string.rep("\1", 40), "\137PNG\r\n\26\n" }
local ico = u16(0) .. u16(1) .. u16(#images)
local offset = 6 + 16 * #images
for i, image in ipairs(images) do
  ico = ico .. string.char(16 * i, 16 * i, 0, 0) .. u16(1) .. u16(32) .. u32(#image) .. u32(offset)
  offset = offset + #image
end
write(ico_out, ico .. table.concat(images))
