-- zemblor.data: the data files packed with a program (zemblor --data),
-- read by name.
--
-- The packer writes this module into a program that packs data or
-- requires it, and the files come from inside the program, block by block
-- as they are read. Run by plain luajit or lua5.4 (LUA_PATH naming the
-- folder this file's "zemblor" folder is in), the same names are read from
-- disk, below the main script's folder, so a program runs the same packed
-- and unpacked.
--
-- A name is "/"-separated ("\" separates too); empty and "." steps are
-- dropped and ".." takes back the step before it, never above the top.
local M = {}

local core
do
  local ok, found = pcall(require, "zemblor.data.core")
  if ok and type(found) == "table" then
    core = found
  end
end

local function normalize(name, level)
  if type(name) ~= "string" then
    error("bad argument #1 (string expected, got " .. type(name) .. ")", level or 3)
  end
  local steps = {}
  for step in (name:gsub("\\", "/")):gmatch("[^/]+") do
    if step == ".." then
      steps[#steps] = nil
    elseif step ~= "." then
      steps[#steps + 1] = step
    end
  end
  return table.concat(steps, "/")
end

-- ---- where the bytes come from: the program, or the disk ----

-- A source gives: stat(name) -> size, modification, executable (or nil,
-- message); open(name) -> a file open for reading, as io.open gives (or
-- nil, message); extract(name, file_name, folder); names() -> every file's
-- name, sorted (or nil, message); is_folder(name); and folder(), the
-- program's own folder.
local source = {}

if core then
  local names_cache

  function source.names()
    if not names_cache then
      local names, message = core.names()
      if not names then
        return nil, message
      end
      names_cache = names
    end
    return names_cache
  end

  source.stat = core.stat
  source.open = core.open
  source.extract = core.extract

  function source.folder()
    local path = core.own_path()
    return path and (path:match("^(.*)[/\\][^/\\]*$") or path)
  end

  -- Whether some name lies below folder: the first name after folder .. "/"
  -- in order starts with it.
  function source.is_folder(folder)
    if folder == "" then
      return true
    end
    local names = source.names()
    if not names then
      return false
    end
    local prefix = folder .. "/"
    local low, high = 1, #names + 1
    while low < high do
      local middle = math.floor((low + high) / 2)
      if names[middle] < prefix then
        low = middle + 1
      else
        high = middle
      end
    end
    return names[low] ~= nil and names[low]:sub(1, #prefix) == prefix
  end
else
  local root = "."
  if type(arg) == "table" and type(arg[0]) == "string" then
    root = arg[0]:match("^(.*)[/\\][^/\\]*$") or "."
    if root == "" then
      root = "/"
    end
  end
  local has_lfs, lfs = pcall(require, "lfs")
  if not has_lfs then
    lfs = nil
  end

  local function path_of(name)
    if name == "" then
      return root
    end
    return root .. "/" .. name
  end
  source.path = path_of

  -- The file of a name, open, and its size; a folder is no file.
  local function open_file(name)
    local file = name ~= "" and io.open(path_of(name), "rb")
    if not file then
      return nil, name .. ": no such data file"
    end
    local _, failure = file:read(1)
    if failure then
      file:close()
      return nil, name .. ": no such data file"
    end
    return file, file:seek("end")
  end

  function source.open(name)
    local file, size = open_file(name)
    if not file then
      return nil, size
    end
    file:seek("set", 0)
    return file
  end

  function source.stat(name)
    local file, size = open_file(name)
    if not file then
      return nil, size
    end
    file:close()
    local modification, executable = nil, false
    if lfs then
      local attributes = lfs.attributes(path_of(name))
      if attributes then
        modification = attributes.modification
        executable = (attributes.permissions or ""):sub(3, 3) == "x"
      end
    end
    return size, modification, executable
  end

  -- Windows opens no folder as a file: its attributes tell one.
  local folder_attributes
  if package.config:sub(1, 1) == "\\" then
    local has_ffi, ffi = pcall(require, "ffi")
    if has_ffi then
      ffi.cdef "unsigned long GetFileAttributesA(const char *name);"
      folder_attributes = function(path)
        local attributes = ffi.C.GetFileAttributesA(path)
        return attributes ~= 0xFFFFFFFF and bit.band(attributes, 0x10) ~= 0
      end
    end
  end

  function source.is_folder(name)
    if lfs then
      return lfs.attributes(path_of(name), "mode") == "directory"
    end
    if folder_attributes then
      return folder_attributes(path_of(name))
    end
    -- Elsewhere a folder opens, but reading it fails.
    local file = io.open(path_of(name), "rb")
    if not file then
      return false
    end
    local _, failure = file:read(1)
    file:close()
    return failure ~= nil
  end

  local function walk(folder, below, names)
    for entry in lfs.dir(path_of(folder)) do
      if entry ~= "." and entry ~= ".." then
        local name = folder == "" and entry or folder .. "/" .. entry
        local mode = lfs.attributes(path_of(name), "mode")
        if mode == "directory" then
          walk(name, below, names)
        elseif mode == "file" then
          names[#names + 1] = name
        end
      end
    end
  end

  local windows = package.config:sub(1, 1) == "\\"
  local has_ffi, ffi = pcall(require, "ffi")
  if has_ffi then
    if windows then
      ffi.cdef [[
        unsigned long GetTempPathA(unsigned long size, char *out);
        int CreateDirectoryA(const char *path, void *security);
        unsigned long GetCurrentDirectoryA(unsigned long size, char *out);
        unsigned long GetCurrentProcessId(void);
        unsigned long GetTickCount(void);
      ]]
    else
      ffi.cdef [[
        char *mkdtemp(char *template);
        char *getcwd(char *out, size_t size);
      ]]
    end
  else
    ffi = nil
  end

  -- A new folder that only this user may enter, below the system's folder
  -- for temporary files; nil when it cannot be made.
  local function private_folder()
    if not ffi then
      return nil
    end
    if not windows then
      local template = (os.getenv("TMPDIR") or "/tmp") .. "/zemblor-XXXXXX"
      local buffer = ffi.new("char[?]", #template + 1, template)
      return ffi.C.mkdtemp(buffer) ~= nil and ffi.string(buffer) or nil
    end
    local buffer = ffi.new("char[?]", 300)
    local length = ffi.C.GetTempPathA(300, buffer)
    if length == 0 or length >= 300 then
      return nil
    end
    local start = ffi.C.GetTickCount()
    for attempt = 0, 99 do
      local path = ffi.string(buffer, length) .. "zemblor-" .. tonumber(ffi.C.GetCurrentProcessId()) ..
                   "-" .. tonumber(start + attempt)
      if ffi.C.CreateDirectoryA(path, nil) ~= 0 then
        return path
      end
    end
  end

  local function current_folder()
    if not ffi then
      return nil
    end
    local buffer = ffi.new("char[?]", 4096)
    if windows then
      local length = ffi.C.GetCurrentDirectoryA(4096, buffer)
      return length > 0 and length < 4096 and ffi.string(buffer, length) or nil
    end
    return ffi.C.getcwd(buffer, 4096) ~= nil and ffi.string(buffer) or nil
  end

  -- The main script's folder, absolute when the current folder is known.
  function source.folder()
    if root:match("^[/\\]") or root:match("^%a:[/\\]") then
      return root
    end
    local current = current_folder()
    if not current or root == "." then
      return current
    end
    return current .. (windows and "\\" or "/") .. root
  end

  -- A copy, as in a packed program: a new file in folder, or in a new
  -- private folder; never the file itself, never over a file or through
  -- a link that is there ("x": made new, where the C library knows it).
  function source.extract(name, file_name, folder)
    local file, size = open_file(name)
    if not file then
      return nil, size
    end
    if not folder then
      folder = private_folder()
      if not folder then
        file:close()
        return nil, "cannot make a folder for the extracted file"
      end
    end
    local path = folder .. (windows and "\\" or "/") .. file_name
    local existing = io.open(path, "rb")
    local out = not existing and io.open(path, windows and "wb" or "wbx")
    if existing then
      existing:close()
    end
    if not out then
      file:close()
      return nil, path .. ": cannot be created (it may exist already)"
    end
    file:seek("set", 0)
    local written = out:write(file:read("*a"))
    written = out:close() and written
    file:close()
    if not written then
      os.remove(path)
      return nil, name .. ": cannot be read"
    end
    return path
  end

  function source.names()
    if not lfs then
      return nil, "listing data files outside a packed program needs LuaFileSystem (lfs)"
    end
    local names = {}
    walk("", "", names)
    table.sort(names)
    return names
  end
end

-- ---- the module ----

-- A file open for reading: in a packed program an object that answers as
-- a file luajit opened from disk does; outside one, that file.
function M.open(name, mode)
  name = normalize(name)
  if mode ~= nil and mode ~= "r" and mode ~= "rb" then
    return nil, name .. ": data files are read-only"
  end
  return source.open(name)
end

function M.read(name)
  local file, message = M.open(name)
  if not file then
    return nil, message
  end
  local bytes, failure = file:read("*a")
  file:close()
  if not bytes then
    return nil, failure
  end
  return bytes
end

-- As io.lines: the file closes at its end.
function M.lines(name, ...)
  local path = normalize(name)
  if not core then
    local file, message = source.open(path)
    if not file then
      error(message, 2)
    end
    file:close()
    return io.lines(source.path(path), ...)
  end
  local file, message = core.open(path, "r")
  if not file then
    error(message, 2)
  end
  return core.lines(file, true, ...)
end

function M.stat(name)
  name = normalize(name)
  local size, modification, executable = source.stat(name)
  if size then
    return { type = "file", size = size, modification = modification, executable = executable }
  end
  if source.is_folder(name) then
    return { type = "directory", size = 0, executable = false }
  end
  return nil, modification
end

function M.exists(name)
  return M.stat(name) ~= nil
end

-- The entries of a folder, sorted: its files and folders by their names
-- below it; with recursive, every file below it, by its path below it.
function M.list(folder, recursive)
  folder = normalize(folder or "")
  local names, message = source.names()
  if not names then
    return nil, message
  end
  if not source.is_folder(folder) then
    return nil, folder .. ": no such data folder"
  end
  local prefix = folder == "" and "" or folder .. "/"
  local entries, seen = {}, {}
  for _, name in ipairs(names) do
    if name:sub(1, #prefix) == prefix then
      local below = name:sub(#prefix + 1)
      local entry = recursive and below or below:match("^[^/]+")
      if not seen[entry] then
        seen[entry] = true
        entries[#entries + 1] = entry
      end
    end
  end
  table.sort(entries)
  return entries
end

-- The chunk of a file's bytes, as loadfile makes it: a first line that
-- starts with "#" (a shebang) skipped, keeping the lines' numbers; mode and
-- env as load takes them (an env not given leaves the globals).
local function load_bytes(bytes, path, mode, env)
  if bytes:sub(1, 1) == "#" then
    bytes = bytes:gsub("^[^\n]*", "", 1)
  end
  if env == nil then
    return load(bytes, "@" .. path, mode)
  end
  return load(bytes, "@" .. path, mode, env)
end

function M.loadfile(name, mode, env)
  name = normalize(name)
  local bytes, message = M.read(name)
  if not bytes then
    return nil, message
  end
  return load_bytes(bytes, name, mode, env)
end

function M.dofile(name)
  local chunk, message = M.loadfile(name)
  if not chunk then
    error(message, 2)
  end
  return chunk()
end

-- A real path holding the file's bytes, for the caller that needs one (a
-- child process, a C library that takes a path): a new file in folder, or
-- in a new folder only this user may enter; never a file that existed.
-- Outside a packed program, the file on disk itself (or a copy in folder).
function M.extract(name, folder)
  name = normalize(name)
  if folder ~= nil and type(folder) ~= "string" then
    error("bad argument #2 to 'extract' (string expected, got " .. type(folder) .. ")", 2)
  end
  local file_name = name:match("[^/]+$")
  if not file_name then
    return nil, name .. ": no such data file"
  end
  return source.extract(name, file_name, folder)
end

M.normalize = function(name)
  return normalize(name, 2)
end

-- The folder the program is in, absolute: in a packed program the
-- executable's own folder, whatever arg[0] says (the name as typed, found
-- through PATH or a link); outside one, the main script's folder. nil when
-- the system cannot tell.
function M.folder()
  return source.folder()
end

-- ---- the ordinary file calls, in a packed program that carries data ----

-- A path that names the program's folder and a data file's name below it
-- (absolute, or relative to the current folder; "\" separating too on
-- Windows, where the folder's letters compare regardless of case) reads
-- the data file, ahead of a file of that name on disk: io.open and
-- io.lines in read modes, loadfile and dofile. Every other path, and every
-- write mode, goes to disk as it would.

-- The function that gives the data name a path names (whether a data file
-- of that name exists or not), or nil; own_path is the program's.
local function data_names_of_paths(own_path, windows)
  -- An absolute path with "/" between its steps, "." steps dropped and
  -- ".." resolved; on Windows its drive ("C:") or "//server/share" first.
  local function resolved(path)
    local head = ""
    if windows then
      path = path:gsub("\\", "/")
      head = path:match("^%a:") or path:match("^//[^/]+/[^/]+") or ""
      path = path:sub(#head + 1)
    end
    local steps = {}
    for step in path:gmatch("[^/]+") do
      if step == ".." then
        steps[#steps] = nil
      elseif step ~= "." then
        steps[#steps + 1] = step
      end
    end
    return head .. "/" .. table.concat(steps, "/")
  end

  local function folded(text)
    return windows and text:lower() or text
  end

  local prefix = resolved(own_path):match("^(.*/)[^/]*$")
  local folded_prefix = folded(prefix)

  local function absolute_path(path)
    if windows then
      if path:match("^%a:[/\\]") or path:match("^[/\\][/\\]") then
        return path
      end
      if path:match("^[/\\]") then
        return ((core.current_folder() or ""):match("^%a:") or "") .. path
      end
      if path:match("^%a:") then
        return nil  -- relative to a drive's own current folder
      end
    elseif path:sub(1, 1) == "/" then
      return path
    end
    local current = core.current_folder()
    return current and current .. "/" .. path
  end

  -- Whether an absolute path, "/"-separated, names nothing below the
  -- program's folder without being resolved: it has no "." or ".." step
  -- and no empty one, so that it is its own resolved form, and does not
  -- begin with the folder. Most paths a program opens are such, and cost
  -- a few searches instead of a resolution.
  local function plainly_elsewhere(absolute)
    if absolute:find("/%.") or absolute:find("//", 2, true) then
      return false
    end
    return folded(absolute:sub(1, #prefix)) ~= folded_prefix
  end

  return function(path)
    if type(path) ~= "string" then
      return nil
    end
    local absolute = absolute_path(path)
    if not absolute then
      return nil
    end
    if windows then
      absolute = absolute:gsub("\\", "/")
    end
    if plainly_elsewhere(absolute) then
      return nil
    end
    local full = resolved(absolute)
    if #full <= #prefix or folded(full:sub(1, #prefix)) ~= folded_prefix then
      return nil
    end
    return full:sub(#prefix + 1)
  end
end

-- The default files: while a file object is the default input or output,
-- the engine's own is a file of the disk that nothing else is (the
-- program's own file, opened once): any other set in its place ends the
-- object's turn.
local function default_files(disk_open, own_path)
  local defaults = {}
  local stand_in
  function defaults.stand_in()
    stand_in = stand_in or assert(disk_open(own_path, "rb"))
    return stand_in
  end
  -- The file object standing as the default input or output, if any.
  function defaults.object(which, disk_call)
    local file = core.defaults[which]
    if file and disk_call() == stand_in then
      return file
    end
  end
  -- Whether a file object stands as the default input or output.
  function defaults.standing(which, disk_call)
    return core.defaults[which] ~= nil and disk_call() == stand_in
  end
  return defaults
end

-- The calls that take a path, served: each tail-calls the engine's own or
-- the object's, so that a message names the call as the program made it,
-- where the engine's would.
local function served_calls(standard, data_name, defaults)
  local disk_open, disk_lines, disk_input = standard.open, standard.lines, standard.input
  local disk_loadfile, disk_dofile = standard.loadfile, standard.dofile
  local lines, file_type, make_default = core.lines, core.file_type, core.make_default

  -- The data file a path names, open in mode; or nil.
  local function data_file(path, mode)
    local name = data_name(path)
    return name and core.open(name, mode) or nil
  end

  local function load_data(file, path, mode, env)
    local bytes, message = file:read("*a")
    file:close()
    if not bytes then
      return nil, message
    end
    return load_bytes(bytes, path, mode, env)
  end

  local served = {}

  function served.open(path, mode, ...)
    if mode == nil or mode == "r" or mode == "rb" then
      local file = data_file(path, mode or "r")
      if file then
        return file
      end
    end
    return disk_open(path, mode, ...)
  end

  function served.lines(path, ...)
    if path == nil then
      local input = defaults.object("input", disk_input)
      if input then
        return lines(input, false, ...)
      end
      return disk_lines(path, ...)
    end
    local file = data_file(path, "r")
    if file then
      return lines(file, true, ...)
    end
    return disk_lines(path, ...)
  end

  function served.input(file, ...)
    if file == nil then
      local input = defaults.object("input", disk_input)
      if input then
        return input
      end
      return disk_input(file, ...)
    end
    if file_type(file) then
      return make_default(file, "input", disk_input, defaults.stand_in())
    end
    local data = data_file(file, "r")
    if data then
      return make_default(data, "input", disk_input, defaults.stand_in())
    end
    return disk_input(file, ...)
  end

  function served.loadfile(path, ...)
    local file = data_file(path, "rb")
    if file then
      return load_data(file, path, ...)
    end
    return disk_loadfile(path, ...)
  end

  function served.dofile(path, ...)
    local file = data_file(path, "rb")
    if not file then
      return disk_dofile(path, ...)
    end
    local chunk, message = load_data(file, path)
    if not chunk then
      error(message, 2)
    end
    return chunk()
  end

  return served
end

-- The rest of io, for file objects: io.type, io.close, and the reads and
-- writes of the default files while a file object stands as one.
local function wrap_io(defaults, standard)
  local disk_close, disk_read, disk_type = io.close, io.read, io.type
  local disk_input, disk_output = standard.input, io.output
  local disk_write, disk_flush = io.write, io.flush
  local file_type, close_file, make_default = core.file_type, core.close_file, core.make_default

  function io.type(...)
    local kind = file_type(...)
    if kind then
      return kind
    end
    return disk_type(...)
  end

  function io.close(...)
    if select("#", ...) == 0 then
      local output = defaults.object("output", disk_output)
      if output then
        return close_file(output)
      end
    elseif file_type((...)) then
      return close_file(...)
    end
    return disk_close(...)
  end

  function io.read(...)
    if defaults.standing("input", disk_input) then
      return core.read_default(...)
    end
    return disk_read(...)
  end

  function io.output(file, ...)
    if file == nil then
      local output = defaults.object("output", disk_output)
      if output then
        return output
      end
    elseif file_type(file) then
      return make_default(file, "output", disk_output, defaults.stand_in())
    end
    return disk_output(file, ...)
  end

  function io.write(...)
    if defaults.standing("output", disk_output) then
      return core.write_default(...)
    end
    return disk_write(...)
  end

  function io.flush(...)
    if defaults.standing("output", disk_output) then
      return core.flush_default(...)
    end
    return disk_flush(...)
  end
end

-- Puts the served calls in the places of the stand-ins the runtime
-- installed (state: places, standard, stand_ins), where the program has
-- not put calls of its own.
local function serve_file_calls(state)
  local own_path = core.own_path()
  if not own_path then
    return
  end
  local windows = package.config:sub(1, 1) == "\\"
  local standard = state.standard
  local defaults = default_files(standard.open, own_path)
  local served = served_calls(standard, data_names_of_paths(own_path, windows), defaults)
  for name, place in pairs(state.places) do
    if place[name] == state.stand_ins[name] or place[name] == standard[name] then
      place[name] = served[name]
    end
  end
  state.served = served
  wrap_io(defaults, standard)
end

local state = core and core.file_calls()
if state then
  serve_file_calls(state)
end

return M
