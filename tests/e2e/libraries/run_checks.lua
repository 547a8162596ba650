-- Runs test files written for busted, without busted.
--
--   run_checks.lua MODULE...
--
-- Each test module named on the command line is loaded with the globals the
-- tests use in place (describe, it, finally, spy and the checks of assert);
-- describe blocks run at once and collect their cases, then every case runs
-- in a protected call and one line reports it. A failure's message is shown
-- without its "chunk:line:" prefix, so that it reads the same whether the
-- test ran from source or from stripped bytecode.
-- Exit status: 0 when every case passed, 1 otherwise.

local cases = {}
local path = {}
local cleanups = {}

function describe(name, body)
  path[#path + 1] = name
  body()
  path[#path] = nil
end

function it(name, body)
  path[#path + 1] = name
  cases[#cases + 1] = { name = table.concat(path, " / "), body = body }
  path[#path] = nil
end

function finally(cleanup)
  cleanups[#cleanups + 1] = cleanup
end

local function without_position(message)
  return (message:gsub("^.-:%d+: ", "", 1))
end

-- A value as a failure message shows it, never with an address in it.
local function show(value)
  if type(value) == "string" then
    return string.format("%q", value)
  end
  if type(value) == "number" or type(value) == "boolean" or value == nil then
    return tostring(value)
  end
  return "(" .. type(value) .. ")"
end

local function same(a, b)
  if a == b then
    return true
  end
  if type(a) ~= "table" or type(b) ~= "table" then
    return false
  end
  for k, v in pairs(a) do
    if not same(v, b[k]) then
      return false
    end
  end
  for k in pairs(b) do
    if a[k] == nil then
      return false
    end
  end
  return true
end

local function check(holds, message)
  if not holds then
    error(message, 3)
  end
end

-- The error a function raises, as luassert compares it: nil when it
-- raised none, a string one without its position.
local function raised(fn)
  local ok, err = pcall(fn)
  if ok then
    return nil
  end
  if type(err) == "string" then
    return without_position(err)
  end
  return err
end

local checks = {}

function checks.same(expected, actual)
  check(same(expected, actual), "values differ: expected " .. show(expected) .. ", got " .. show(actual))
end

function checks.equal(expected, actual)
  check(expected == actual, "expected " .. show(expected) .. ", got " .. show(actual))
end
checks.equals = checks.equal

function checks.is_true(value)
  check(value == true, "expected true, got " .. show(value))
end

function checks.is_false(value)
  check(value == false, "expected false, got " .. show(value))
end

function checks.has_error(fn, expected)
  local err = raised(fn)
  check(err ~= nil, "expected an error, none was raised")
  if expected ~= nil then
    check(same(expected, err), "expected error " .. show(expected) .. ", got " .. show(err))
  end
end

function checks.error_matches(fn, pattern)
  local err = raised(fn)
  check(type(err) == "string" and err:find(pattern) ~= nil,
        "expected an error matching " .. show(pattern) .. ", got " .. show(err))
end

function checks.spy(s)
  return {
    called = function(count)
      check(s.calls == count, "expected " .. count .. " calls, got " .. s.calls)
    end,
  }
end

local plain_assert = assert
assert = setmetatable(checks, {
  __call = function(_, ...) return plain_assert(...) end,
})

spy = {}

function spy.new(fn)
  return setmetatable({ calls = 0 }, {
    __call = function(self, ...)
      self.calls = self.calls + 1
      return fn(...)
    end,
  })
end

local function run_cleanups()
  for i = #cleanups, 1, -1 do
    pcall(cleanups[i])
    cleanups[i] = nil
  end
end

local function run_case(case)
  local ok, err = pcall(case.body)
  run_cleanups()
  if ok then
    print("ok      " .. case.name)
    return true
  end
  local message = type(err) == "string" and without_position(err) or show(err)
  print("FAILED  " .. case.name .. ": " .. message)
  return false
end

for _, module in ipairs({ ... }) do
  require(module)
end

local failed = 0
for _, case in ipairs(cases) do
  if not run_case(case) then
    failed = failed + 1
  end
end
print(#cases .. " cases, " .. failed .. " failing")
os.exit(failed == 0 and 0 or 1)
