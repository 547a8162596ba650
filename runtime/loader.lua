-- Installs the searcher for modules embedded in the running executable.
-- The start-up code publishes both values as globals; they are taken here
-- and the globals removed, so that only the searcher holds them.
local load_chunk = loadembed
local modules = embeddedfiles

local function embedded_searcher(name)
  if modules[name] then
    return load_chunk(name, modules[name])
  end
  return "No embedded module '" .. name .. "'"
end

loadembed = nil
embeddedfiles = nil
table.insert(package.loaders, 2, embedded_searcher)
