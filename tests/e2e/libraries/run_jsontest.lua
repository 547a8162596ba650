-- Runs dkjson's test program, jsontest, with the command line.
--
--   run_jsontest.lua [ARGUMENT...]
--
-- dkjson writes an object's members in the order pairs() visits them, and
-- for a table constant loaded from bytecode LuaJIT visits them in an order
-- that changes from run to run (`luajit -b` then running the dump shows it as
-- well). Every run from source and packed alike visits keys sorted instead:
-- numbers, then strings, then the rest by their string forms. dkjson takes
-- pairs when it loads, so it is replaced first.
local rank = { number = 1, string = 2 }

local function before(a, b)
  local ra, rb = rank[type(a)] or 3, rank[type(b)] or 3
  if ra ~= rb then
    return ra < rb
  end
  if ra == 3 then
    return tostring(a) < tostring(b)
  end
  return a < b
end

function pairs(t)
  local keys = {}
  for k in next, t do
    keys[#keys + 1] = k
  end
  table.sort(keys, before)
  local i = 0
  return function()
    i = i + 1
    local k = keys[i]
    if k ~= nil then
      return k, rawget(t, k)
    end
  end, t, nil
end

-- jsontest reads its arguments from `...`: find it as require would and
-- call it with the command line.
local function loader(name)
  for _, searcher in ipairs(package.loaders) do
    local found = searcher(name)
    if type(found) == "function" then
      return found
    end
  end
  error("no program " .. name, 0)
end

loader("jsontest")(...)
