-- Runs a luaunit test suite with luaunit's own command line.
--
--   run_luaunit.lua MODULE [LUAUNIT OPTION...]
--
-- luaunit's reports carry the start date and the time the suite took: stop
-- the calendar and the clock, so that every run prints the same bytes.
-- Exit status: luaunit's, the number of tests that did not succeed.
os.clock = function() return 0 end
os.date = function() return "(date)" end

local suite = table.remove(arg, 1)
require(suite)
local lu = require("luaunit")
os.exit(lu.LuaUnit.run(unpack(arg)))
