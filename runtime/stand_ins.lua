-- The stand-ins of the file calls that take a path, in a program that
-- carries data: the first call of any loads zemblor.data, which serves them
-- (state.served: the calls by name), and takes the call by a tail call, so
-- that the engine's messages name the call as the program made it. Where
-- zemblor.data cannot be loaded, the standard calls are put back. Run at
-- every start of such a program: tables made whole by their constructors,
-- no loop.
local state, require, pcall, pairs = ...
local places = { open = io, lines = io, input = io, loadfile = _G, dofile = _G }
local standard = { open = io.open, lines = io.lines, input = io.input, loadfile = loadfile, dofile = dofile }

local function serve()
  if not (pcall(require, "zemblor.data") and state.served) then
    for name, place in pairs(places) do
      if place[name] == state.stand_ins[name] then place[name] = standard[name] end
    end
    state.served = standard
  end
  return state.served
end

local function stand_in(name)
  return function(...) return (state.served or serve())[name](...) end
end

local stand_ins = { open = stand_in("open"), lines = stand_in("lines"), input = stand_in("input"),
                    loadfile = stand_in("loadfile"), dofile = stand_in("dofile") }
state.places, state.standard, state.stand_ins = places, standard, stand_ins
io.open, io.lines, io.input = stand_ins.open, stand_ins.lines, stand_ins.input
loadfile, dofile = stand_ins.loadfile, stand_ins.dofile
