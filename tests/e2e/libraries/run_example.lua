-- Runs an example program of a library with the rest of the command line.
--
--   run_example.lua MODULE [ARGUMENT...]
--
-- The example reads the global `arg` and names itself after arg[0] in its
-- usage and help texts. arg[0] is the script's path when luajit runs it and
-- the executable's path once packed: name the program after the module's
-- last component in both, then load the example as it stands.
local example = table.remove(arg, 1)
arg[0] = example:match("[^.]+$")
require(example)
