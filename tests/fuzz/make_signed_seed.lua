-- Seeds of the executable reader for signed Windows programs.
--   luajit make_signed_seed.lua base OUT      a PE header of 512 bytes (i386,
--                                             PE32, 16 data directories)
--   luajit make_signed_seed.lua sign IN OUT   IN with zero bytes up to a
--                                             multiple of 8 and a certificate
--                                             table behind it, named by the
--                                             security directory
local security_entry = 0x80 + 24 + 96 + 4 * 8

local function u16(v) return string.char(v % 256, math.floor(v / 256) % 256) end
local function u32(v) return u16(v % 65536) .. u16(math.floor(v / 65536)) end

local function write(path, bytes)
  local f = assert(io.open(path, "wb"))
  f:write(bytes)
  f:close()
end

local mode, a, b = ...
if mode == "base" then
  local head = "MZ" .. string.rep("\0", 0x3C - 2) .. u32(0x80) .. string.rep("\0", 0x80 - 0x40)
  head = head .. "PE\0\0" .. u16(0x14C) .. string.rep("\0", 14) .. u16(224) .. u16(0)
  head = head .. u16(0x10B) .. string.rep("\0", 90) .. u32(16) .. string.rep("\0", 128)
  write(a, head .. string.rep("\0", 512 - #head))
elseif mode == "sign" then
  local f = assert(io.open(a, "rb"))
  local bytes = f:read("*a")
  f:close()
  bytes = bytes .. string.rep("\0", (8 - #bytes % 8) % 8)
  local table_bytes = u32(24) .. u16(0x200) .. u16(2) .. string.rep("\48", 16)
  bytes = bytes:sub(1, security_entry) .. u32(#bytes) .. u32(#table_bytes) ..
          bytes:sub(security_entry + 9)
  write(b, bytes .. table_bytes)
else
  error("usage: make_signed_seed.lua base OUT | sign IN OUT")
end
