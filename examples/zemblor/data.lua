-- zemblor.data: the data files packed with a program (zemblor --data),
-- read by name.
--
-- In a packed program the runtime serves this module and the files come
-- from inside the program, block by block as they are read. Run by plain
-- luajit (LUA_PATH naming the folder this file's "zemblor" folder is in),
-- the same names are read from disk, below the main script's folder, so a
-- program runs the same packed and unpacked.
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
-- message); open(name) -> reader, size, block size (or nil, message), a
-- reader having :block(i) (i from 0) and :close(); names() -> every file's
-- name, sorted (or nil, message); and is_folder(name).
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

  local disk_block_size = 65536

  local DiskReader = {}
  DiskReader.__index = DiskReader

  function DiskReader:block(i)
    self.file:seek("set", i * disk_block_size)
    return self.file:read(disk_block_size) or ""
  end

  function DiskReader:close()
    if self.file then
      self.file:close()
      self.file = nil
    end
  end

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
    return setmetatable({ file = file }, DiskReader), size, disk_block_size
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

  -- The file itself, or a copy in folder (never over a file there).
  function source.extract(name, file_name, folder)
    local file, size = open_file(name)
    if not file then
      return nil, size
    end
    if not folder then
      file:close()
      return path_of(name)
    end
    local path = folder .. "/" .. file_name
    local existing = io.open(path, "rb")
    if existing then
      existing:close()
      file:close()
      return nil, path .. ": cannot be created (it may exist already)"
    end
    local out, message = io.open(path, "wb")
    if not out then
      file:close()
      return nil, message
    end
    file:seek("set", 0)
    out:write(file:read("*a"))
    out:close()
    file:close()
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

-- ---- file objects ----

local File = {}
File.__index = File

local function check_open(file)
  if getmetatable(file) ~= File then
    error("bad argument #1 (data file expected)", 3)
  end
  if file.closed then
    error("attempt to use a closed data file", 3)
  end
end

-- Makes the block that holds the position current. False at the end.
local function fill(file)
  if file.position >= file.size then
    return false
  end
  local i = math.floor(file.position / file.block_size)
  if file.block_number ~= i then
    local ok, bytes = pcall(file.reader.block, file.reader, i)
    if not ok then
      error(file.name .. ": " .. tostring(bytes), 0)
    end
    file.block, file.block_number = bytes, i
  end
  return true
end

-- Up to count bytes from the position.
local function read_count(file, count)
  local parts = {}
  while count > 0 and fill(file) do
    local at = file.position - file.block_number * file.block_size
    local part = file.block:sub(at + 1, at + count)
    parts[#parts + 1] = part
    file.position = file.position + #part
    count = count - #part
  end
  return table.concat(parts)
end

local function read_line(file, keep_end)
  if not fill(file) then
    return nil
  end
  local parts = {}
  while fill(file) do
    local at = file.position - file.block_number * file.block_size
    local stop = file.block:find("\n", at + 1, true)
    if stop then
      parts[#parts + 1] = file.block:sub(at + 1, keep_end and stop or stop - 1)
      file.position = file.position + (stop - at)
      return table.concat(parts)
    end
    local part = file.block:sub(at + 1)
    parts[#parts + 1] = part
    file.position = file.position + #part
  end
  return table.concat(parts)
end

local function peek(file)
  if not fill(file) then
    return nil
  end
  local at = file.position - file.block_number * file.block_size
  return file.block:sub(at + 1, at + 1)
end

local function read_number(file)
  local c = peek(file)
  while c and c:match("%s") do
    file.position = file.position + 1
    c = peek(file)
  end
  local text = {}
  while c and c:match("[%w%.%+%-]") and #text < 200 do
    text[#text + 1] = c
    file.position = file.position + 1
    c = peek(file)
  end
  return tonumber(table.concat(text))
end

local function read_one(file, format)
  if type(format) == "number" then
    if format <= 0 then
      return file.position < file.size and "" or nil
    end
    if file.position >= file.size then
      return nil
    end
    return read_count(file, format)
  end
  local f = type(format) == "string" and format:gsub("^%*", ""):sub(1, 1)
  if f == "a" then
    return read_count(file, file.size - file.position)
  elseif f == "l" then
    return read_line(file, false)
  elseif f == "L" then
    return read_line(file, true)
  elseif f == "n" then
    return read_number(file)
  end
  error("bad argument #1 to 'read' (invalid format)", 3)
end

function File:read(...)
  check_open(self)
  local count = select("#", ...)
  if count == 0 then
    return read_line(self, false)
  end
  local results = {}
  for i = 1, count do
    local value = read_one(self, (select(i, ...)))
    results[i] = value
    if value == nil then
      return unpack(results, 1, i)
    end
  end
  return unpack(results, 1, count)
end

function File:lines(...)
  check_open(self)
  local formats = { n = select("#", ...), ... }
  return function()
    if self.closed then
      error("file is already closed", 2)
    end
    if formats.n == 0 then
      return read_line(self, false)
    end
    return self:read(unpack(formats, 1, formats.n))
  end
end

function File:seek(whence, offset)
  check_open(self)
  whence = whence or "cur"
  offset = offset or 0
  local base
  if whence == "set" then
    base = 0
  elseif whence == "cur" then
    base = self.position
  elseif whence == "end" then
    base = self.size
  else
    error("bad argument #1 to 'seek' (invalid option '" .. tostring(whence) .. "')", 2)
  end
  local position = base + offset
  if position < 0 then
    return nil, "Invalid argument", 22
  end
  self.position = position
  return position
end

function File:close()
  check_open(self)
  self.closed = true
  self.reader:close()
  self.block = nil
  return true
end

function File:__tostring()
  if self.closed then
    return "data file (closed)"
  end
  return "data file (" .. self.name .. ")"
end

-- ---- the module ----

function M.open(name, mode)
  name = normalize(name)
  if mode ~= nil and mode ~= "r" and mode ~= "rb" then
    return nil, name .. ": data files are read-only"
  end
  local reader, size, block_size = source.open(name)
  if not reader then
    return nil, size
  end
  return setmetatable({ name = name, reader = reader, size = size, block_size = block_size,
                        position = 0 }, File)
end

function M.read(name)
  local file, message = M.open(name)
  if not file then
    return nil, message
  end
  local bytes = file:read("*a")
  file:close()
  return bytes
end

function M.lines(name, ...)
  local file, message = M.open(name)
  if not file then
    error(message, 2)
  end
  local formats = { n = select("#", ...), ... }
  return function()
    if file.closed then
      return nil
    end
    local value
    if formats.n == 0 then
      value = read_line(file, false)
    else
      value = file:read(unpack(formats, 1, formats.n))
    end
    if value == nil then
      file:close()
    end
    return value
  end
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

-- A first line that starts with "#" (a shebang) is skipped, as loadfile
-- does, keeping the lines' numbers.
local function without_shebang(bytes)
  if bytes:sub(1, 1) == "#" then
    return (bytes:gsub("^[^\n]*", "", 1))
  end
  return bytes
end

function M.loadfile(name, mode, env)
  name = normalize(name)
  local bytes, message = M.read(name)
  if not bytes then
    return nil, message
  end
  local chunk, failure = loadstring(without_shebang(bytes), "@" .. name)
  if not chunk then
    return nil, failure
  end
  if env ~= nil then
    setfenv(chunk, env)
  end
  return chunk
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

-- ---- the ordinary file calls, in a packed program that carries data ----

-- A path that names the program's folder and a data file's name below it
-- (absolute, or relative to the current folder; "\" separating too on
-- Windows, where the folder's letters compare regardless of case) reads
-- the data file, ahead of a file of that name on disk: io.open and
-- io.lines in read modes, loadfile and dofile. Every other path, and every
-- write mode, goes to disk as it would.
local function serve_file_calls()
  local windows = package.config:sub(1, 1) == "\\"
  local own_path = core.own_path()
  if not own_path then
    return
  end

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

  -- The data name a path names, or nil.
  local function data_name(path)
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
    local name = full:sub(#prefix + 1)
    if source.stat(name) then
      return name
    end
  end

  local function load_data(name, path)
    local bytes, message = M.read(name)
    if not bytes then
      return nil, message
    end
    return loadstring(without_shebang(bytes), "@" .. path)
  end

  core.restore_file_calls()
  local disk_open, disk_lines, disk_loadfile, disk_dofile = io.open, io.lines, loadfile, dofile
  local disk_type = io.type

  -- A data file that io.open gave is a file to io.type, as one from disk.
  function io.type(object)
    if getmetatable(object) == File then
      return object.closed and "closed file" or "file"
    end
    return disk_type(object)
  end

  function io.open(path, mode, ...)
    if mode == nil or mode == "r" or mode == "rb" then
      local name = data_name(path)
      if name then
        return M.open(name)
      end
    end
    return disk_open(path, mode, ...)
  end

  function io.lines(path, ...)
    local name = data_name(path)
    if name then
      return M.lines(name, ...)
    end
    return disk_lines(path, ...)
  end

  function loadfile(path, ...)
    local name = data_name(path)
    if name then
      return load_data(name, path)
    end
    return disk_loadfile(path, ...)
  end

  function dofile(path, ...)
    local name = data_name(path)
    if not name then
      return disk_dofile(path, ...)
    end
    local chunk, message = load_data(name, path)
    if not chunk then
      error(message, 2)
    end
    return chunk()
  end
end

if core and core.file_calls then
  serve_file_calls()
end

return M
