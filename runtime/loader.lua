-- Installs the searcher for modules embedded in the running executable.
-- Modules the runtime itself serves (zemblor.data) come after them.
-- The start-up code publishes the three values as globals; they are taken here
-- and the globals removed, so that only the searcher holds them.
local load_chunk = loadembed
local modules = embeddedfiles
local builtin = builtinmodules or {}

local function embedded_searcher(name)
  if modules[name] then
    return load_chunk(name, modules[name])
  end
  if builtin[name] then
    return builtin[name]
  end
  return "No embedded module '" .. name .. "'"
end

loadembed = nil
embeddedfiles = nil
builtinmodules = nil
table.insert(package.searchers or package.loaders, 2, embedded_searcher)
