-- Installs the searcher for modules embedded in the running executable.
-- The runtime's own modules (zemblor.data.core) come after them: loadembed
-- gives such a module's loader for its name alone, or nil.
-- The start-up code publishes the two values as globals; they are taken
-- here and the globals removed, so that only the searcher holds them.
local load_chunk = loadembed
local modules = embeddedfiles

local function embedded_searcher(name)
  local location = modules[name]
  if location then
    return load_chunk(name, location)
  end
  return load_chunk(name) or "No embedded module '" .. name .. "'"
end

loadembed = nil
embeddedfiles = nil
table.insert(package.searchers or package.loaders, 2, embedded_searcher)
