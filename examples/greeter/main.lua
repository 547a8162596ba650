-- The main script of the example: greets everyone named on the command line.
local greeting = require("lib.greeting")

local names = { ... }
if #names == 0 then
  names = { "world" }
end
for _, name in ipairs(names) do
  print(greeting.hello(name))
end
print(("%d name(s) greeted by %s"):format(#names, greeting.VERSION))
