local limit <const> = 10
print(7 // 2, 7.0 // 2, 3 | 5, 6 & 3, 5 ~ 1, ~0, 1 << 62, -8 >> 60)
print(math.type(1), math.type(1.0), math.type("1"), math.maxinteger, 2^53 == 2^53 + 1)
local packed = string.pack("<i4 z d", -2, "zem", 0.5)
print(#packed, string.unpack("<i4 z d", packed))
print(utf8.char(72, 228, 8364, 128512), utf8.len("häll€"), utf8.codepoint("€"))
for p, c in utf8.codes("aé") do io.write(p, ":", c, " ") end
print()
do
  local closed = {}
  do
    local x <close> = setmetatable({}, {__close = function(_, e) closed[#closed + 1] = tostring(e) end})
  end
  print("closed", #closed, closed[1])
end
local co = coroutine.create(function() coroutine.yield(1) end)
print(coroutine.resume(co))
print(coroutine.close(co), coroutine.status(co))
warn("@on")
warn("careful ", "now")
print(limit, 10 == 10.0, math.tointeger(3.0), 3 % -2, -3 // 2, string.format("%q", 1/0))
print(select("#", table.unpack({1, 2, nil, 4}, 1, 4)), _VERSION)
setmetatable({}, {__gc = function() print("finalized at exit") end})
