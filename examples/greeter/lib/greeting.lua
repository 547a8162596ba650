-- A module of the example, found by require inside the packed program.
local M = { VERSION = "greeting 1.0" }

function M.hello(name)
  return "Hello, " .. name .. "!"
end

return M
