-- Writes the chunks of a generated executable as separate files: seeds for
-- the inflate target.   luajit make_seeds.lua FILE OUTDIR
local path, outdir = ...
local f = assert(io.open(path, "rb"))
local bytes = f:read("*a")
f:close()

local function u32(at)
  local a, b, c, d = bytes:byte(at + 1, at + 4)
  return a + b * 256 + c * 65536 + d * 16777216
end

-- Only a file that ends in its trailer: a signed program ends in its
-- certificate table, and its chunks are those of the unsigned one.
if bytes:sub(-8) ~= "\0zemblor" then
  return
end

local t = #bytes - 24
local offset, count = u32(t), u32(t + 8)
for i = 1, count do
  local chunk_offset, packed = u32(offset), u32(offset + 4)
  local size, name_length = packed % 4194304, math.floor(packed / 4194304)
  local out = assert(io.open(("%s/%s-%d"):format(outdir, path:match("[^/]*$"), i), "wb"))
  out:write(bytes:sub(chunk_offset + 1, chunk_offset + size))
  out:close()
  offset = offset + 8 + name_length
end
