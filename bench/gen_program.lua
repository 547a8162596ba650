-- Generates the benchmark programs (run by luajit from bench/run.sh).
--
--   luajit gen_program.lua hello DIR
--       DIR/main.lua: prints "hello".
--   luajit gen_program.lua chain DIR COUNT
--       DIR/main.lua and DIR/mods/m001.lua ... COUNT modules of about 300
--       lines each. Module k requires module k+1 at its top, in chains of
--       50 (deeper nesting of require would reach the engine's limit of
--       nested C calls with 500 modules); main.lua requires the first module
--       of every chain and prints how many modules were loaded.
--   luajit gen_program.lua many DIR COUNT
--       DIR/main.lua: prints "hello"; DIR/many/m00001.lua ... COUNT
--       one-line modules that it never requires.
--
-- The list of the program's scripts, main.lua first, goes to DIR/scripts.txt.

local mode, dir, count = arg[1], arg[2], tonumber(arg[3])
local chain_length = 50

local function write(path, text)
  local f = assert(io.open(dir .. "/" .. path, "wb"))
  f:write(text)
  f:close()
end

local function module_name(k)
  return string.format("mods.m%03d", k)
end

-- One function of 10 lines; n, k vary constants, names and strings.
local function function_text(k, n)
  local kind = n % 3
  if kind == 0 then
    return string.format([[
function M.collect_%d(count, step)
  local t = {}
  for i = 1, count do
    t[#t + 1] = (i * %d + step) %% %d
  end
  if #t > %d then
    return table.concat(t, ",")
  end
  return "collect_%d_%d:" .. tostring(count) .. ":" .. tostring(step)
end
]], n, n + 3, k + 17, n + 5, k, n)
  elseif kind == 1 then
    return string.format([[
function M.describe_%d(record)
  local parts = { "module %03d", "entry %d" }
  for key, value in pairs(record or {}) do
    if type(value) == "number" and value > %d then
      parts[#parts + 1] = key .. "=" .. string.format("%%.2f", value / %d)
    end
  end
  return table.concat(parts, "; ")
end

]], n, k, n, n * 7, n + 1)
  else
    return string.format([[
local function helper_%d(a, b)
  if a == nil then return b end
  if b == nil then return a end
  return a * %d + b - %d
end
function M.combine_%d(list)
  local acc = %d
  for _, v in ipairs(list) do acc = helper_%d(acc, v) end
  return acc, "combine_%d_%d"
end
]], n, k % 7 + 2, n, n, n, n, k, n)
  end
end

local function chain_module(k)
  local lines = { string.format("-- Generated module %s.", module_name(k)),
                  "local M = {}" }
  if k % chain_length ~= 0 and k < count then
    lines[#lines + 1] = string.format('local next_module = require("%s")', module_name(k + 1))
  else
    lines[#lines + 1] = "local next_module = nil"
  end
  for n = 1, 29 do
    lines[#lines + 1] = function_text(k, n)
  end
  lines[#lines + 1] = string.format([[
M.name = "%s"
M.settings = { width = %d, height = %d, title = "window %d", tags = { "a%d", "b%d", "c%d" } }
M.count = 1 + (next_module and next_module.count or 0)
return M]], module_name(k), k * 3, k * 2, k, k, k, k)
  return table.concat(lines, "\n") .. "\n"
end

local scripts = { "main.lua" }
if mode == "hello" then
  write("main.lua", 'print("hello")\n')
elseif mode == "chain" then
  os.execute("mkdir -p '" .. dir .. "/mods'")
  local heads = {}
  for k = 1, count do
    write(string.format("mods/m%03d.lua", k), chain_module(k))
    scripts[#scripts + 1] = string.format("mods/m%03d.lua", k)
    if (k - 1) % chain_length == 0 then
      heads[#heads + 1] = string.format('"%s"', module_name(k))
    end
  end
  write("main.lua", string.format([[
local loaded = 0
for _, name in ipairs({ %s }) do
  loaded = loaded + require(name).count
end
print(loaded .. " modules")
]], table.concat(heads, ", ")))
elseif mode == "many" then
  os.execute("mkdir -p '" .. dir .. "/many'")
  write("main.lua", 'print("hello")\n')
  for k = 1, count do
    local script = string.format("many/m%05d.lua", k)
    write(script, string.format("return %d\n", k))
    scripts[#scripts + 1] = script
  end
else
  error("unknown mode " .. tostring(mode))
end
write("scripts.txt", table.concat(scripts, "\n") .. "\n")
