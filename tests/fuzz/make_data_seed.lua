-- Writes the seed of fuzz_data_index from a program packed with data
-- files: its data index head followed by the records, inflated (through
-- the system's zlib).
--   luajit tests/fuzz/make_data_seed.lua PROGRAM OUTPUT
local ffi = require "ffi"
ffi.cdef [[
int uncompress(uint8_t *dest, unsigned long *destLen, const uint8_t *source, unsigned long sourceLen);
]]
local zlib = ffi.load("z")

local program, output = ...
local bytes = assert(io.open(program, "rb")):read("*a")

local function u32(at)
  local a, b, c, d = bytes:byte(at + 1, at + 4)
  return a + b * 0x100 + c * 0x10000 + d * 0x1000000
end

local index = u32(#bytes - 24 + 12)
assert(index ~= 0, program .. " carries no data")
local stored, size = u32(index + 16), u32(index + 20)
local out = ffi.new("uint8_t[?]", size)
local length = ffi.new("unsigned long[1]", size)
local stream = bytes:sub(index + 24 + 1, index + 24 + stored)
assert(zlib.uncompress(out, length, stream, #stream) == 0, "records do not inflate")
local f = assert(io.open(output, "wb"))
f:write(bytes:sub(index + 1, index + 24), ffi.string(out, length[0]))
f:close()
