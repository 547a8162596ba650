// Data files packed with --data and read through require "zemblor.data":
// the packed program, run alone in a read-only folder from another current
// folder, prints what luajit prints running the same scripts beside the
// files (through the module's disk fallback); the refusals of --data; a
// damaged block or index met at read time; the same bytes from every pack.
#include "harness.hpp"

#include <chrono>
#include <regex>

namespace {

// The bytes of an image that does not deflate: a PNG signature, then bytes
// of a linear congruential generator.
Bytes image_bytes()
{
    Bytes bytes = "\x89PNG\r\n\x1a\n";
    std::uint32_t x = 12345;
    while (bytes.size() < 150000) {
        x = x * 1103515245u + 12345u;
        bytes += static_cast<char>(x >> 23);
    }
    return bytes;
}

// A text of about 3 MB: lines of varying length, numbers among them, so
// that lines and numbers cross the 64 KiB blocks.
Bytes large_text()
{
    Bytes text;
    for (int i = 1; text.size() < 3000000; i++) {
        text += "line " + std::to_string(i) + " " + Bytes(static_cast<std::size_t>(i % 97), 'x') + "\n";
        if (i % 1000 == 0)
            text += std::to_string(i * 7) + " " + std::to_string(i) + ".5\n";
    }
    return text;
}

// What the program prints is the same packed and unpacked: nothing that
// depends on the disk's own facts (modification times, listing order).
constexpr const char* main_script = R"LUA(
local data = require "zemblor.data"
local function show(...)
  local parts = {}
  for i = 1, select("#", ...) do parts[i] = tostring((select(i, ...))) end
  io.write(table.concat(parts, " | "), "\n")
end

show("page", data.read("templates/page.html"))
show("same page", data.read("templates\\..\\templates/./page.html") == data.read("templates/page.html"),
     data.read("../../templates/page.html") == data.read("templates/page.html"))
show("mail", #data.read("templates/mail/welcome.txt"), (data.read("templates/mail/welcome.txt"):gsub("\r", "<CR>")))

local image = data.read("icons/app.png")
local sum = 0
for i = 1, #image, 7 do sum = (sum + image:byte(i)) % 1000003 end
show("image", #image, image:sub(2, 4), sum)

local count, length, last = 0, 0
for line in data.lines("big.txt") do count, length, last = count + 1, length + #line, line end
show("lines", count, length, last)

local f = assert(data.open("big.txt"))
show("first", f:read("*l"), f:read("*L"), f:read(5), f:read(0))
show("seek", f:seek("set", 65530), f:read(12), f:seek("cur"), f:seek("end", -3), f:read("*a"), f:read("*a"), tostring(f:read("*l")), tostring(f:read(1)))
f:seek("set", 0)
local numbers = 0
for line in f:lines() do
  if line:match("^%d") then numbers = numbers + 1 end
end
f:seek("set", 0)
local found = data.read("big.txt"):find("\n7000 ", 1, true)
f:seek("set", found)
show("numbers", numbers, f:read("*n", "*n"))
f:close()
show("closed", pcall(f.read, f))

local s = data.stat("big.txt")
show("stat", s.type, s.size, data.stat("templates").type, data.stat("templates/mail").type)
show("exists", data.exists("templates/page.html"), data.exists("templates"), data.exists("nothing.txt"))
show("missing", data.read("nothing.txt"))
show("open missing", data.open("templates/nothing"))
show("dofile", data.dofile("lib/helper.lua"))
show("loadfile", select(2, data.loadfile("lib/broken.lua")))
show("write mode", data.open("big.txt", "w"))
)LUA";

class DataFiles : public E2E {
protected:
    void SetUp() override
    {
        E2E::SetUp();
        write("app/main.lua", main_script);
        write("app/templates/page.html", "<html>\n<p>{{name}}</p>\n</html>\n");
        write("app/templates/mail/welcome.txt", "Welcome,\r\nfriend\r\n");
        write("app/icons/app.png", image_bytes());
        write("app/big.txt", large_text());
        write("app/lib/helper.lua", "return 'helper ran', ...\n");
        write("app/lib/broken.lua", "return (\n");
        write("zemblor/data.lua", read_file(ZEMBLOR_DATA_MODULE));
    }

    std::vector<std::string> data_options() const
    {
        return {"--root", "app", "--data", "app/templates", "--data=app/icons", "--data", "app/big.txt",
                "--data", "app/lib/helper.lua", "--data", "app/lib/broken.lua=lib\\./broken.lua"};
    }

    // The program packed from the app folder, with its data.
    void pack_app(const std::string& out, const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> options = data_options();
        options.insert(options.end(), extra.begin(), extra.end());
        pack("runtime-console", out, {"app/main.lua"}, options);
    }

    // Runs a program copied alone into a read-only folder, from another
    // current folder.
    RunResult run_read_only(const std::string& program)
    {
        fs::create_directories(path("ro"));
        fs::create_directories(path("elsewhere"));
        fs::copy_file(path(program), path("ro") / exe("app"));
        fs::permissions(path("ro") / exe("app"), fs::perms::owner_all, fs::perm_options::add);
        fs::permissions(path("ro"), fs::perms::owner_read | fs::perms::owner_exec);
        RunOptions options;
        options.cwd = path("elsewhere");
        RunResult r = run({(path("ro") / exe("app")).string()}, options);
        fs::permissions(path("ro"), fs::perms::owner_all);
        return r;
    }

    RunResult oracle()
    {
        std::string lua_path = "./?.lua;" + (target().luajit_path.empty() ? ";" : target().luajit_path);
        return luajit({"app/main.lua"}, {{"LUA_PATH", lua_path}});
    }
};

TEST_F(DataFiles, PackedProgramAloneReadsWhatLuajitReadsBesideTheFiles)
{
    RunResult expected = oracle();
    ASSERT_EQ(expected.status, 0) << expected.err;
    ASSERT_EQ(expected.err, "");
    ASSERT_NE(expected.out.find(text("\nwrite mode | nil")), Bytes::npos) << expected.out;

    pack_app(exe("prog"));
    RunResult r = run_read_only(exe("prog"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected.out);
}

// Every use of a file open for reading that io and a file's methods
// offer, results and messages (with their calls' names and positions) as
// luajit gives them for files on disk; addresses and the folder's path
// made the same. A case per line.
constexpr const char* file_objects_script = R"LUA(
local folder = arg[0]:match("^(.*)[/\\]") or "."
local function clean(text)
  text = tostring(text)
  text = text:gsub("%(0x%x+%)", "(0x?)")
  text = text:gsub(folder:gsub("%p", "%%%0"), "<folder>")
  text = text:gsub("^[^\n]-main%.lua:(%d+):", "main:%1:")
  return text
end
local function show(label, ...)
  local parts = { label }
  for i = 1, select("#", ...) do parts[#parts + 1] = clean((select(i, ...))) end
  print(table.concat(parts, " | "))
end
local function case(label, f, ...)
  show(label, pcall(f, ...))
end
local function open(name)
  return assert(io.open(folder .. "/" .. name))
end

local f = open("text.txt")
show("type", io.type(f), tostring(f), getmetatable(f) ~= nil)
show("read", f:read(), f:read("*l"), f:read("L"), f:read("*L"), f:read(3), f:read(0))
show("read n", f:read("*n", "n", "*n"))
show("read n fails", f:read("n"), f:read("l"))
local many = { f:read("l", 2, "a") }
show("read many", many[1], many[2], #many[3], many[3]:sub(-20))
show("at end", f:read("a"), f:read("l"), f:read(0), f:read(1), f:read("n"), f:read())
show("at end 2", f:read("l", "l"))
case("bad format", function() f.read(f, "x") end)
case("bad format method", function() local r = { f:read("x") } return unpack(r) end)
case("bad format empty", function() local r = { f:read("") } return unpack(r) end)
case("bad option", function() local r = { f:read({}) } return unpack(r) end)
case("bad option nil", function() local r = { f:read(nil) } return unpack(r) end)
case("bad option after", function() local r = { f:read(0, true) } return unpack(r) end)
case("number string", function() local r = { f:read("5") } return unpack(r) end)
show("seek", f:seek(), f:seek("set"), f:seek("cur", 4), f:read(3), f:seek("end"), f:seek("end", -4), f:read("a"))
show("seek fails", f:seek("set", -1))
show("seek far", f:seek("set", 70000), #f:read(1), f:read(3), #f:read("a"), f:seek("cur"))
show("past end", f:seek("end", 10), f:read(1), f:read(0), f:read("a"), f:seek("cur"))
show("seek float", f:seek("set", 2.7), f:read(2))
case("seek bad", function() local r = { f:seek("bad") } return unpack(r) end)
case("seek number", function() local r = { f:seek(1) } return unpack(r) end)
case("seek table", function() local r = { f:seek({}) } return unpack(r) end)
case("seek offset", function() local r = { f:seek("set", "3") } return unpack(r) end)
show("write none", f:write())
show("write empty", f:write("", ""))
case("write table", function() local r = { f:write("a", {}) } return unpack(r) end)
show("flush", f:flush())
-- Writes to a file just opened: what a C library does with a write into
-- a buffer of read bytes differs (Windows' takes it).
local w = open("sub/short.txt")
show("write", w:write("x"))
show("write number", w:write(12))
show("write flush", w:flush())
show("close after write", w:close())
w = open("sub/short.txt")
show("write then read", w:write("x"), w:read("a"))
show("close after read", w:close())
show("setvbuf", f:setvbuf("no"), f:setvbuf("full", 1024), f:setvbuf("line"))
case("setvbuf bad", function() local r = { f:setvbuf("bad") } return unpack(r) end)
case("setvbuf none", function() local r = { f:setvbuf() } return unpack(r) end)
case("setvbuf size", function() local r = { f:setvbuf("full", {}) } return unpack(r) end)
case("bad self", function() local r = { f.read({}) } return unpack(r) end)
case("bad self none", function() local r = { f.read() } return unpack(r) end)
case("bad self method", function() local t = setmetatable({}, { __index = f }) return t:read() end)
f:seek("set")
local lines = {}
for line in f:lines() do lines[#lines + 1] = line end
show("lines", #lines, lines[1], lines[#lines])
f:seek("set")
local it = f:lines("n", 1)
show("lines formats", it())
case("lines bad", function() for l in f:lines("x") do end end)
show("close", f:close(), io.type(f), tostring(f))
case("closed read", function() local r = { f:read() } return unpack(r) end)
case("closed close", function() local r = { f:close() } return unpack(r) end)
case("closed io.close", function() local r = { io.close(f) } return unpack(r) end)
case("closed lines", function() local r = { f:lines() } return unpack(r) end)
case("closed seek", function() local r = { f:seek() } return unpack(r) end)
case("closed write", function() local r = { f:write("x") } return unpack(r) end)
case("closed iterator", function() local r = { it() } return unpack(r) end)
show("tostring closed", tostring(f))

local g = open("text.txt")
show("io.close", io.close(g), io.type(g))
case("io.close table", function() local r = { io.close({}) } return unpack(r) end)
case("io.close nil", function() local r = { io.close(nil) } return unpack(r) end)
case("io.type none", function() local r = { io.type() } return unpack(r) end)
show("io.type others", io.type({}), io.type(io.stdout), io.type(nil))

local count = 0
for line in io.lines(folder .. "/text.txt") do count = count + 1 end
show("io.lines", count)
local it2 = io.lines(folder .. "/sub/short.txt")
show("io.lines end", it2(), select("#", it2()))
case("io.lines after end", function() local r = { it2() } return #r end)
local sum = 0
for a, b in io.lines(folder .. "/sub/numbers.txt", "n", "n") do sum = sum + a + b end
show("io.lines formats", sum)
for part in io.lines(folder .. "/sub/short.txt", 2) do io.stdout:write("[", part, "]") end
print()
case("io.lines missing", function() local r = { io.lines(folder .. "/missing.txt") } return unpack(r) end)
case("io.lines table", function() local r = { io.lines({}) } return unpack(r) end)
case("io.lines bad format", function() for x in io.lines(folder .. "/text.txt", "x") do end end)

local h = io.input(folder .. "/text.txt")
show("io.input", io.type(h), io.input() == h, io.read(), io.read("n"), io.read("l", 4))
local n = 0
for line in io.lines() do n = n + 1 end
show("io.lines()", n, io.read("a"), io.read("l"))
case("io.read bad", function() local r = { io.read("x") } return unpack(r) end)
show("io.input close", io.input():close())
case("io.read closed", function() local r = { io.read() } return unpack(r) end)
case("io.lines() closed", function() for l in io.lines() do end end)
case("io.input closed", function() local r = { io.input(h) } return unpack(r) end)
case("io.input missing", function() local r = { io.input(folder .. "/missing.txt") } return unpack(r) end)
local k = open("sub/short.txt")
show("io.input file", io.input(k) == k, io.input() == k, io.read("L"))
show("io.input stdin", io.input(io.stdin) == io.stdin, io.input() == io.stdin)
show("io.input again", io.input(k) == k, io.read("a"))
io.input(io.stdin)

local o = open("sub/short.txt")
show("io.output", io.output(o) == o, io.output() == o)
local w1 = { io.write("x") }
local w2 = { io.flush() }
local w3 = { io.write() }
io.output(io.stdout)
show("io.write", unpack(w1))
show("io.flush", unpack(w2))
show("io.write none", unpack(w3))
io.output(o)
local c1 = { io.close() }
local c2 = { pcall(io.write, "x") }
local c3 = { pcall(function() local r = { io.close() } return unpack(r) end) }
io.output(io.stdout)
show("io.close()", unpack(c1))
show("io.write closed", unpack(c2))
show("io.close() closed", unpack(c3))

local function marked(bytes)
  return (bytes:gsub("\r", "<CR>"):gsub("\26", "<Z>"))
end
local crlf = open("sub/crlf.txt")
show("text mode", marked(crlf:read("a")))
crlf:close()
crlf = assert(io.open(folder .. "/sub/crlf.txt", "rb"))
show("binary mode", marked(crlf:read("a")))
crlf:close()
crlf = open("sub/crlf.txt")
show("text counts", marked(crlf:read(4)), marked(crlf:read(1)), marked(crlf:read("L")), crlf:read("n"))
crlf:close()
local parts = {}
for line in io.lines(folder .. "/sub/crlf.txt") do parts[#parts + 1] = marked(line) end
show("text lines", table.concat(parts, "|"))
local straddle = open("sub/straddle.txt")
local all = straddle:read("a")
show("straddle", #all, marked(all:sub(-4)))
straddle:close()
show("loadfile", loadfile(folder .. "/sub/chunk.lua")(2))
show("dofile", dofile(folder .. "/sub/chunk.lua"))

for i = 1, 3000 do
  local x = open("sub/short.txt")
  x:read(1)
  if i % 100 == 0 then collectgarbage() end
end
show("collected", io.open(folder .. "/sub/short.txt") ~= nil)
)LUA";

// The program packed with debug information, so that positions are the
// script's lines, as luajit's are.
TEST_F(DataFiles, FileObjectsAnswerAsLuajitsFilesFromDisk)
{
    write("app/main.lua", file_objects_script);
    // Text without "\r": Windows' C library reads a file opened in text
    // mode without them.
    Bytes lines = "first line\nsecond\nthird\nfour\n  12  -3.5e2 7\nabc\nrest of it\n";
    for (int i = 1; i < 9000; i++)
        lines += "line " + std::to_string(i) + " " + Bytes(static_cast<std::size_t>(i % 13), 'x') + "\n";
    write("app/text.txt", lines + "last without end");
    write("app/sub/short.txt", "ab\ncd\n");
    write("app/sub/numbers.txt", "1 2\n3 4\n5.5 6\n");
    write("app/sub/chunk.lua", "#!shebang\nreturn 'chunk', ...\n");
    // Text that Windows' C library reads otherwise in text mode: "\r\n"
    // (one across the first block's end), a lone "\r", a Ctrl-Z.
    write("app/sub/crlf.txt", Bytes("one\r\ntwo\rthree\r\n\r\n12\r\nfour\x1A" "after\r\n"));
    write("app/sub/straddle.txt", Bytes(65535, 'a') + "\r\nb");
    RunResult expected = oracle();
    ASSERT_EQ(expected.status, 0) << expected.err;
    ASSERT_EQ(expected.err, "");
    ASSERT_NE(expected.out.find(text("io.close() closed | false | main:")), Bytes::npos) << expected.out;

    pack("runtime-console", exe("prog"), {"app/main.lua"},
         {"-g", "--root", "app", "--data", "app/text.txt", "--data", "app/sub"});
    RunResult r = run_read_only(exe("prog"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected.out);
}

// A program written as real programs are, finding its folder through
// arg[0], reads its files with the ordinary file calls: packed, the data
// stands in for them, whether the program is started by an absolute path
// from another folder or from its own folder.
TEST_F(DataFiles, OrdinaryFileCallsSeeTheDataUnderTheProgramsFolder)
{
    write("app/main.lua", R"LUA(
local folder = arg[0]:match("^(.*)[/\\]") or "."
local f = assert(io.open(folder .. "/templates/page.html"))
io.write(f:read("*a"))
print("type", io.type(f))
f:close()
print("type", io.type(f), io.type({}), io.type(io.stdout))
for line in io.lines(folder .. "/templates/mail/../page.html") do print("line", line) end
local image = assert(io.open(folder .. "/./icons/app.png", "rb")):read("*a")
local sum = 0
for i = 1, #image, 7 do sum = (sum + image:byte(i)) % 1000003 end
print("image", #image, sum)
print("missing", io.open(folder .. "/nothing.txt") == nil)
print("loadfile", loadfile(folder .. "/lib/helper.lua")("x"))
print("dofile", dofile(folder .. "/lib/helper.lua"))
print("chunk name", select(2, loadfile(folder .. "/lib/broken.lua")):match("broken%.lua:%d+:") ~= nil)
)LUA");
    RunResult expected = oracle();
    ASSERT_EQ(expected.status, 0) << expected.err;
    ASSERT_NE(expected.out.find("chunk name\ttrue"), Bytes::npos) << expected.out;

    pack_app(exe("prog"));
    RunResult r = run_read_only(exe("prog"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected.out);

    RunOptions options;
    options.cwd = path("ro");
    r = run_program(exe("app"), {}, options);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected.out) << "started from its own folder";
}

// The program's own folder, from zemblor.data, where arg[0] (the name as
// typed) does not tell it: started through PATH, and through a link in
// another folder. The data is found below it by the ordinary file calls.
TEST_F(DataFiles, OwnFolderThroughPathAndLinks)
{
    SKIP_ON_WINDOWS("a search of PATH by the shell and a symbolic link");
    write("app/main.lua", R"LUA(
local data = require "zemblor.data"
local folder = data.folder()
print(arg[0], folder)
io.write(assert(io.open(folder .. "/templates/page.html")):read("*a"))
)LUA");
    pack_app(exe("prog"));
    fs::create_directories(path("bin"));
    fs::create_directories(path("links"));
    fs::create_directories(path("elsewhere"));
    fs::copy_file(path(exe("prog")), path("bin/app"));
    fs::create_symlink(path("bin/app"), path("links/tool"));
    std::string real = fs::canonical(path("bin")).string();
    Bytes page = read("app/templates/page.html");

    RunOptions options;
    options.cwd = path("elsewhere");
    options.env["PATH"] = path("bin").string() + ":/usr/bin:/bin";
    RunResult r = run({"sh", "-c", "app"}, options);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // qemu-user, started by binfmt_misc without keeping argv[0], hands the
    // program the path the shell found instead of the name as typed.
    std::string typed = target().aarch64 ? path("bin").string() + "/app" : "app";
    EXPECT_EQ(r.out, typed + "\t" + real + "\n" + page) << "through PATH";

    r = run({"../links/tool"}, options);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "../links/tool\t" + real + "\n" + page) << "through a link";
}

// On every target, folder() is absolute and holds the data, packed or run
// by luajit from another folder.
TEST_F(DataFiles, OwnFolderHoldsTheData)
{
    write("app/main.lua", R"LUA(
local data = require "zemblor.data"
local folder = data.folder()
print(folder:match("^/") ~= nil or folder:match("^%a:[/\\]") ~= nil)
io.write(assert(io.open(folder .. "/templates/page.html")):read("*a"))
)LUA");
    Bytes expected = text("true\n" + read("app/templates/page.html"));
    RunResult plain = oracle();
    EXPECT_EQ(plain.err, "");
    EXPECT_EQ(plain.out, expected) << "run by luajit";
    pack_app(exe("prog"));
    RunResult r = run_read_only(exe("prog"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected);
}

// Outside a packed program, extract copies the file on disk into a new
// private folder, as the program does: never the file itself, which the
// caller removes.
TEST_F(DataFiles, ExtractUnderLuajitCopiesIntoAPrivateFolder)
{
    write("app/main.lua", R"LUA(
local data = require "zemblor.data"
local path = assert(data.extract("templates/page.html"))
local folder = path:match("^(.*)[/\\]")
print(path:match("[/\\]page%.html$") ~= nil, folder ~= arg[0]:match("^(.*)[/\\]") .. "/templates")
local copy = assert(io.open(path, "rb"))
print(copy:read("*a") == data.read("templates/page.html"))
copy:close()
print(os.remove(path))
os.remove(folder)  -- a folder: not on Windows, whose remove() takes files only
print(io.open(arg[0]:match("^(.*)[/\\]") .. "/templates/page.html") ~= nil)
print(data.extract("templates/page.html", "out"))
print(data.extract("templates/page.html", "out"))
)LUA");
    fs::create_directories(path("out"));
    RunResult r = oracle();
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    std::string sep = windows() ? "\\" : "/";
    EXPECT_EQ(r.out, text("true\ttrue\ntrue\ntrue\ntrue\nout" + sep + "page.html\n"
                          "nil\tout" + sep + "page.html: cannot be created (it may exist already)\n"));
    EXPECT_EQ(read("out/page.html"), read("app/templates/page.html"));
}

// Names match as the system's files do: regardless of case on Windows (as
// NTFS, and Wine, match them), byte for byte on Linux; packed as luajit
// reads beside the files.
TEST_F(DataFiles, NamesMatchAsTheSystemMatchesThem)
{
    write("app/main.lua", R"LUA(
local folder = arg[0]:match("^(.*)[/\\]") or "."
local f = io.open(folder .. "/TEMPLATES/Page.HTML")
print(f and f:read("*a"))
print(require("zemblor.data").read("templates/MAIL/Welcome.TXT"))
print(io.open(folder .. "/templates/page.html") ~= nil)
)LUA");
    RunResult expected = oracle();
    ASSERT_EQ(expected.status, 0) << expected.err;
    Bytes page = read("app/templates/page.html");
    Bytes welcome = read("app/templates/mail/welcome.txt");
    if (windows())
        EXPECT_EQ(expected.out, text(page + "\n" + welcome + "\ntrue\n"));
    else
        EXPECT_EQ(expected.out, "nil\nnil\ttemplates/MAIL/Welcome.TXT: no such data file\ntrue\n");

    pack_app(exe("prog"));
    RunResult r = run_read_only(exe("prog"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected.out);
}

// What only the packed program knows: the folders derived from the names,
// non-ASCII names, the executable bit and the modification time; and the
// file calls see the data once zemblor.data has been required too.
TEST_F(DataFiles, ListingStatAndNamesInsideTheProgram)
{
    write("app/templates/grüße.txt", "Grüße\n");
    write("app/run.sh", "#!/bin/sh\n");
    fs::permissions(path("app/run.sh"), fs::perms::owner_exec, fs::perm_options::add);
    write("app/main.lua", R"LUA(
local data = require "zemblor.data"
print(table.concat(data.list(""), ","))
print(table.concat(data.list("templates"), ","))
print(table.concat(data.list("templates", true), ","))
print(data.list("nothing"))
print(data.read("templates/grüße.txt"))
local s = data.stat("run.sh")
print(s.executable, data.stat("big.txt").executable, s.modification)
local folder = arg[0]:match("^(.*)[/\\]") or "."
io.write(io.open(folder .. "/templates/grüße.txt"):read("*a"))
)LUA");
    pack_app(exe("prog"), {"--data", "app/run.sh"});
    RunResult r = run_read_only(exe("prog"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    std::string executable = windows() ? "false" : "true";
    // Without SOURCE_DATE_EPOCH, a data file's modification time is 0.
    EXPECT_EQ(r.out, text("big.txt,icons,lib,run.sh,templates\n"
                          "grüße.txt,mail,page.html\n"
                          "grüße.txt,mail/welcome.txt,page.html\n"
                          "nil\tnothing: no such data folder\n"
                          "Grüße\n\n" +
                          executable + "\tfalse\t0\n"
                          "Grüße\n"));
}

// extract gives a real path: a new file, in a new private folder or in the
// folder given, never over a file that exists.
TEST_F(DataFiles, ExtractWritesNewFilesOnly)
{
    write("app/main.lua", R"LUA(
local data = require "zemblor.data"
local path = assert(data.extract("icons/app.png"))
local f = assert(io.open(path, "rb"))
local bytes = f:read("*a")
f:close()
print(path:match("[/\\]app%.png$") ~= nil, bytes == data.read("icons/app.png"))
os.remove(path)
os.remove(path:match("^(.*)[/\\]"))
print(data.extract("templates/page.html", "out") ~= nil)
print(data.extract("templates/page.html", "out"))
print(data.extract("nothing"))
print(data.extract("templates"))
)LUA");
    fs::create_directories(path("out"));
    pack_app(exe("prog"));
    RunResult r = run_program(exe("prog"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // The path joined by the system's own separator.
    std::string sep = windows() ? "\\" : "/";
    EXPECT_EQ(r.out, text("true\ttrue\ntrue\n"
                          "nil\tout" + sep + "page.html: cannot be created (it may exist already)\n"
                          "nil\tnothing: no such data file\n"
                          "nil\ttemplates: no such data file\n"));
    EXPECT_EQ(read("out/page.html"), read("app/templates/page.html"));
    if (!windows()) {
        auto permissions = fs::status(path("out/page.html")).permissions();
        EXPECT_EQ(permissions & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    }
}

// A link planted in extract's folder under the file's name, dangling or
// to a file, is never written through or over: extract refuses, and the
// link and its target stay as they were; packed, and run by luajit.
TEST_F(DataFiles, ExtractNeverWritesThroughALink)
{
    SKIP_ON_WINDOWS("symbolic links made by the test");
    write("app/main.lua", R"LUA(
local data = require "zemblor.data"
print(data.extract("templates/page.html", "dangling"))
print(data.extract("templates/page.html", "linked"))
)LUA");
    fs::create_directories(path("dangling"));
    fs::create_directories(path("linked"));
    write("victim.txt", "keep\n");
    fs::create_symlink(path("created-by-no-one"), path("dangling/page.html"));
    fs::create_symlink(path("victim.txt"), path("linked/page.html"));
    pack_app(exe("prog"));
    RunResult r = run_program(exe("prog"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "nil\tdangling/page.html: cannot be created (it may exist already)\n"
                     "nil\tlinked/page.html: cannot be created (it may exist already)\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(path("created-by-no-one"))));
    EXPECT_EQ(read("victim.txt"), "keep\n");
    EXPECT_TRUE(fs::is_symlink(path("dangling/page.html")));
    EXPECT_TRUE(fs::is_symlink(path("linked/page.html")));

    RunResult plain = oracle();
    EXPECT_EQ(plain.err, "");
    EXPECT_EQ(plain.out, r.out) << "run by luajit beside the files";
    EXPECT_FALSE(fs::exists(fs::symlink_status(path("created-by-no-one"))));
    EXPECT_EQ(read("victim.txt"), "keep\n");
}

TEST_F(DataFiles, ListShowsEachDataFile)
{
    pack_app("app.out");
    RunResult r = zemblor({"-q", "--list", "app.out"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    auto at = r.out.find("Data: 6 files, index at offset ");
    ASSERT_NE(at, Bytes::npos) << r.out;
    // Its lines end as the listing's other lines do (list_e2e checks those).
    Bytes data_lines = r.out.substr(at);
    std::erase(data_lines, '\r');
    std::regex expected(
        "Data: 6 files, index at offset [0-9]+, blocks of 65536 bytes\n"
        "      Size      Stored  Kind      Data file\n"
        " +" + std::to_string(large_text().size()) + " +[0-9]+  deflated  big.txt\n"
        " +150000  +150000  stored    icons/app.png\n"
        " +9 +9  stored    lib/broken.lua\n"
        " +25 +25  stored    lib/helper.lua\n"
        " +18 +18  stored    templates/mail/welcome.txt\n"
        " +31 +31  stored    templates/page.html\n");
    EXPECT_TRUE(std::regex_match(data_lines, expected)) << data_lines;

    // A program packed without --data lists no data.
    pack("runtime-console", "plain.out", {"app/main.lua"}, {"--root", "app"});
    r = zemblor({"-q", "--list", "plain.out"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("Data:"), Bytes::npos) << r.out;
    EXPECT_EQ(read_payload(read("plain.out")).reserved, 0u);
}

TEST_F(DataFiles, BadDataOptionsAreRefusedAndNothingIsWritten)
{
    write("other/big.txt", "another\n");
    struct Case {
        std::vector<std::string> options;
        Bytes err;
    };
    for (const auto& c : std::initializer_list<Case>{
             {{"--data", "nothere"}, "Data file or folder not found: nothere\r\n"},
             {{"--data", "app/big.txt=../x"},
              "Data name escapes the program's data: ../x (option --data app/big.txt=../x)\r\n"},
             {{"--data", "app/big.txt=a/../../x"},
              "Data name escapes the program's data: a/../../x (option --data app/big.txt=a/../../x)\r\n"},
             {{"--data", "app/big.txt=./"}, "Data file has no name: app/big.txt\r\n"},
             {{"--data", "app/big.txt", "--data", "other/big.txt=big.txt"},
              "Two data files under the name big.txt: app/big.txt and other/big.txt\r\n"},
             {{"--data", "app/templates=t", "--data", "app/big.txt=t/page.html"},
              "Two data files under the name t/page.html: app/templates/page.html and app/big.txt\r\n"},
             {{"--data=", "app/main.lua"}, "Empty file or folder for option --data: \r\n"},
             {{"--data", "app/big.txt=x", "--data", "app/templates=x"},
              "Data name x is both a file (app/big.txt) and a folder (holding "
              "app/templates/mail/welcome.txt as x/mail/welcome.txt)\r\n"},
             {{"--data", "app/templates=t", "--data", "app/big.txt=t/mail"},
              "Data name t/mail is both a file (app/big.txt) and a folder (holding "
              "app/templates/mail/welcome.txt as t/mail/welcome.txt)\r\n"},
             {{"--data"}, "Missing argument for option --data\r\n"},
         }) {
        copy_stub("runtime-console", "stub.base");
        fs::remove(path("out.exe"));
        std::vector<std::string> args = {"-q", "-b", "stub.base", "-o", "out.exe", "--root", "app"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        if (c.options.size() > 1)
            args.push_back("app/main.lua");
        RunResult r = zemblor(args);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.err, text(c.err));
        EXPECT_FALSE(exists("out.exe")) << c.err;
    }

    // A data file named as the output is an input: refused, and left as it was.
    write("app/out.exe", "an earlier output");
    copy_stub("runtime-console", "stub.base");
    RunResult r = zemblor({"-q", "-b", "stub.base", "-o", "app/out.exe", "--data", "app/out.exe",
                           "app/main.lua"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, text("Output file app/out.exe is also an input file\r\n"));
    EXPECT_EQ(read_file(path("app/out.exe")), "an earlier output");
}

// Names as the target tells them apart: Windows does not tell the case of
// letters apart, as NTFS does not, so names that differ only in case are
// one name there (a file's, a folder's); on Linux they are two.
TEST_F(DataFiles, NamesThatDifferOnlyInCase)
{
    write("other/Big.txt", "another\n");
    struct Case {
        std::vector<std::string> data;
        Bytes refusal;  // on Windows
    };
    for (const auto& c : std::initializer_list<Case>{
             {{"app/big.txt", "other/Big.txt=Big.txt"},
              "Two data files whose names differ only in case, which Windows does not tell apart: "
              "Big.txt (other/Big.txt) and big.txt (app/big.txt)\r\n"},
             {{"app/big.txt=Templates", "app/templates"},
              "Data name Templates is both a file (app/big.txt) and a folder (holding "
              "app/templates/mail/welcome.txt as templates/mail/welcome.txt)\r\n"},
         }) {
        copy_stub("runtime-console", "stub.base");
        fs::remove(path("out.exe"));
        std::vector<std::string> args = {"-q", "-b", "stub.base", "-o", "out.exe", "--root", "app"};
        for (const auto& source : c.data)
            args.insert(args.end(), {"--data", source});
        args.push_back("app/main.lua");
        RunResult r = zemblor(args);
        if (windows()) {
            EXPECT_EQ(r.status, 1) << c.refusal;
            EXPECT_EQ(r.err, text(c.refusal));
            EXPECT_FALSE(exists("out.exe")) << c.refusal;
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
        }
        // The Linux packer, packing for Windows where a Windows build gave
        // its stubs, refuses them too.
        for (const fs::path& dist : {target().windows_i686_dist, target().windows_x86_64_dist}) {
            if (windows() || dist.empty())
                continue;
            fs::copy_file(dist / "runtime-console.exe", path("stub.base"),
                          fs::copy_options::overwrite_existing);
            fs::remove(path("out.exe"));
            r = zemblor(args);
            EXPECT_EQ(r.status, 1) << dist << ": " << c.refusal;
            EXPECT_EQ(r.err, c.refusal) << dist;
            EXPECT_FALSE(exists("out.exe")) << dist;
        }
    }
}

// What packing data notes and passes over: an earlier output in a folder
// given with --data (left out, so that the next run gives the same
// program), a folder that gives no files, a loop of links inside a
// folder. The notes go with the report: -q leaves them out.
TEST_F(DataFiles, NotesOnWhatIsLeftOut)
{
    copy_stub("runtime-console", "stub.base");
    std::vector<std::string> args = {"-b", "stub.base", "-o", "app/out.exe", "--root", "app",
                                     "--data", "app", "app/main.lua"};
    auto quiet = args;
    quiet.insert(quiet.begin(), "-q");
    RunResult r = zemblor(quiet);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const Bytes first = read("app/out.exe");
    r = zemblor(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, text("Note: output file app/out.exe left out of the data of folder app\r\n"));
    EXPECT_TRUE(read("app/out.exe") == first) << "the second run gives the same program";
    r = zemblor(quiet);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(read("app/out.exe") == first);

    fs::create_directories(path("empty/inner"));
    write("some/draft.bak", "old");
    r = zemblor({"-b", "stub.base", "-o", "two.exe", "--exclude", "*.bak", "--data", "empty", "--data",
                 "some", "--data", "app/big.txt", "app/main.lua"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, text("Note: data folder empty gives no files\r\n"
                          "Note: data folder some gives no files\r\n"));

    if (windows())
        return;  // links of the tests' own making are Linux ones
    write("looped/kept.txt", "kept");
    fs::create_symlink("self", path("looped/self"));
    fs::create_symlink("loop", path("loop"));
    r = zemblor({"-b", "stub.base", "-o", "three.exe", "--data", "looped", "app/main.lua"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Note: data file looped/self left out: a loop of links\r\n");
    r = zemblor({"-q", "-b", "stub.base", "-o", "four.exe", "--data", "loop", "app/main.lua"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Data file or folder is a loop of links: loop\r\n");
    EXPECT_FALSE(exists("four.exe"));
}

TEST_F(DataFiles, ExcludePatternsLeaveFilesOfDataFoldersOut)
{
    write("app/templates/draft.bak", "old");
    write("app/main.lua", "local data = require 'zemblor.data'\n"
                          "print(table.concat(data.list('', true), ','))\n");
    pack("runtime-console", exe("prog"), {"app/main.lua"},
         {"--root", "app", "--exclude", "*.bak", "--exclude", "mail/*", "--data", "app/templates"});
    RunResult r = run_program(exe("prog"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, text("templates/page.html\n"));
}

// A damaged block fails the read that meets it, with an error the program
// can catch; a damaged index fails every call, and nothing at start-up.
TEST_F(DataFiles, DamagedDataFailsAtReadTime)
{
    write("app/main.lua", R"LUA(
print("started")
local data = require "zemblor.data"
local f = assert(data.open("big.txt"))
print(f:read("*l"))
print(pcall(function() for line in f:lines() do end end))
print(f:seek("set", 70000), f:read(10))
print(data.read("big.txt"))
print(data.read("templates/page.html") ~= nil)
)LUA");
    pack_app("app.out");
    Bytes program = read("app.out");
    ReadPayload p = read_payload(program);
    ASSERT_NE(p.reserved, 0u);

    // The second block of big.txt: its table lies behind its blocks, the
    // records name it (the first record, big.txt, holds its offset last).
    std::uint32_t index = p.reserved;
    auto records = inflate_stream(program.substr(index + 24, le32(program, index + 16)));
    ASSERT_TRUE(records.has_value());
    ASSERT_EQ(records->substr(2, 7), "big.txt");
    std::uint32_t table = le32(*records, 2 + 7 + 24);
    std::uint32_t block = le32(program, table + 8);
    std::uint32_t stored = le32(program, table + 12) & 0x7FFFFFFF;
    Bytes damaged = program;
    for (std::uint32_t i = stored / 2; i < stored / 2 + 16; i++)
        damaged[block + i] = static_cast<char>(damaged[block + i] ^ 0x55);
    RunResult r = run_alone(damaged);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // As luajit meets a failing disk: the read gives nil, a message and
    // the number of an I/O error, the lines iterator raises the message.
    EXPECT_EQ(r.out, text("started\nline 1 x\nfalse\tmain:0: big.txt: data file block 1 is damaged\n"
                          "70000\tnil\tbig.txt: data file block 1 is damaged\t5\n"
                          "nil\tbig.txt: data file block 1 is damaged\n"
                          "true\n"));

    damaged = program;
    damaged[index + 1] = 'Z';
    r = run_alone(damaged);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, text("started\n"));
    EXPECT_NE(r.err.find("the program's data index is damaged"), Bytes::npos) << r.err;
}

TEST_F(DataFiles, SamePackSameBytes)
{
    RunOptions options;
    options.env["SOURCE_DATE_EPOCH"] = "1000000000";
    std::vector<std::string> base = {"-q", "-b", "stub.base", "--root", "app"};
    copy_stub("runtime-console", "stub.base");
    auto pack_with = [&](const std::string& out, std::vector<std::string> data) {
        std::vector<std::string> args = base;
        args.insert(args.end(), {"-o", out});
        args.insert(args.end(), data.begin(), data.end());
        args.push_back("app/main.lua");
        RunResult r = zemblor(args, options);
        EXPECT_EQ(r.status, 0) << r.err;
        return read(out);
    };
    Bytes first = pack_with("one.out", {"--data", "app/templates", "--data", "app/big.txt"});
    fs::last_write_time(path("app/big.txt"), fs::file_time_type::clock::now());
    Bytes second = pack_with("two.out", {"--data", "app/big.txt", "--data", "app/templates"});
    EXPECT_TRUE(first == second) << "the same data in another order gives the same bytes";

    // Without SOURCE_DATE_EPOCH too: a file touched, not changed, gives the
    // same program; a file changed, or made executable, another.
    options.env.clear();
    first = pack_with("three.out", {"--data", "app/big.txt"});
    fs::last_write_time(path("app/big.txt"), fs::file_time_type::clock::now() - std::chrono::hours(50));
    EXPECT_TRUE(pack_with("four.out", {"--data", "app/big.txt"}) == first) << "touched";
    if (!windows()) {
        fs::permissions(path("app/big.txt"), fs::perms::owner_exec, fs::perm_options::add);
        EXPECT_FALSE(pack_with("five.out", {"--data", "app/big.txt"}) == first) << "made executable";
        fs::permissions(path("app/big.txt"), fs::perms::owner_exec, fs::perm_options::remove);
    }
    write("app/big.txt", read("app/big.txt") + "x");
    EXPECT_FALSE(pack_with("six.out", {"--data", "app/big.txt"}) == first) << "changed";

    options.env["SOURCE_DATE_EPOCH"] = "yesterday";
    RunResult warned = zemblor({"-q", "-b", "stub.base", "-o", "seven.out", "--data", "app/big.txt",
                                "app/main.lua"}, options);
    EXPECT_EQ(warned.status, 0);
    EXPECT_EQ(warned.err, text("Warning: SOURCE_DATE_EPOCH is not a number of seconds: yesterday; "
                               "data files are given the modification time 0\r\n"));
    options.env["SOURCE_DATE_EPOCH"] = "1000000000";

    write("app/main.lua", "print(require('zemblor.data').stat('big.txt').modification)\n");
    pack_with(exe("prog"), {"--data", "app/big.txt"});
    RunResult r = run_program(exe("prog"));
    EXPECT_EQ(r.out, text("1000000000\n"));
}

}  // namespace

// A data file of tens of megabytes read line by line: the program's peak
// memory grows by far less than the file, as the module inflates one
// block at a time. The program measures itself: on Linux the peak
// resident size (VmHWM), on Windows the peak working set.
TEST_F(DataFiles, LargeFileReadLineByLineNeedsLittleMemory)
{
    Bytes large;
    std::uint32_t x = 1;
    for (int i = 1; large.size() < (24u << 20); i++) {
        x = x * 1103515245u + 12345u;
        large += "line " + std::to_string(i) + " " + std::to_string(x) + " " +
                 Bytes(static_cast<std::size_t>(x >> 26), 'y') + "\n";
    }
    write("large.txt", large);
    write("measure.lua", R"LUA(
local data = require "zemblor.data"
local function peak_kib()
  local f = io.open("/proc/self/status")
  if f then
    local status = f:read("*a")
    f:close()
    return tonumber(status:match("VmHWM:%s*(%d+)"))
  end
  local ffi = require "ffi"
  ffi.cdef [[
    typedef struct {
      unsigned long cb, faults;
      size_t peak, now, a, b, c, d, e, f;
    } counters;
    void *GetCurrentProcess(void);
    int K32GetProcessMemoryInfo(void *process, counters *c, unsigned long size);
  ]]
  local c = ffi.new("counters")
  c.cb = ffi.sizeof(c)
  assert(ffi.C.K32GetProcessMemoryInfo(ffi.C.GetCurrentProcess(), c, c.cb) ~= 0)
  return tonumber(c.peak) / 1024
end
local before = peak_kib()
local lines, bytes = 0, 0
for line in data.lines("large.txt") do
  lines, bytes = lines + 1, bytes + #line
end
local grown = peak_kib() - before
print(lines, bytes, grown < 8192 and "small" or ("grown by " .. grown .. " KiB"))
)LUA");
    // Packed by the Linux packer, which packs for every target's stub at
    // native speed (deflating 24 MB at level 9).
    copy_stub("runtime-console", exe("stub"));
    RunOptions options;
    options.cwd = dir;
    RunResult packed = run({(target().linux_dist / "zemblor").string(), "-q", "-b", exe("stub"), "-o",
                            exe("prog"), "--data", "large.txt", "measure.lua"},
                           options, true);
    ASSERT_EQ(packed.status, 0) << packed.err;
    std::size_t lines = 0, bytes = 0;
    for (char c : large)
        c == '\n' ? lines++ : bytes++;
    // Alone in its folder; a sanitizer build's quarantine would hold on to
    // every block freed.
    fs::create_directories(path("alone"));
    fs::copy_file(path(exe("prog")), path("alone") / exe("app"));
    RunOptions alone;
    alone.cwd = path("alone");
    alone.env["ASAN_OPTIONS"] = "quarantine_size_mb=0:detect_leaks=1";
    RunResult r = run_program(exe("app"), {}, alone);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, text(std::to_string(lines) + "\t" + std::to_string(bytes) + "\tsmall\n"));
}

// The data module travels only in the programs that use it: those that
// pack data, and those whose scripts require it by name (through --follow
// too, which does not look for it on disk); a module of that name the
// program packs itself comes first; a name computed at run time finds none.
TEST_F(DataFiles, DataModuleTravelsOnlyWhereUsed)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, Bytes>> scripts;  // the first is the main script
        std::vector<std::string> options;
        bool carried;
        Bytes out;
    };
    const Case cases[] = {
        {"no data, no require", {{"m/main.lua", "print('hello')\n"}}, {}, false, "hello\n"},
        {"required through pcall",
         {{"m/main.lua", "local ok, data = pcall(require, 'zemblor.data')\nprint(ok, data.exists('x'))\n"}},
         {},
         true,
         "true\tfalse\n"},
        {"required by a module",
         {{"m/main.lua", "print(require('util').names())\n"},
          {"m/util.lua", "local data = require 'zemblor.data'\nreturn {names = function() return #data.list('') end}\n"}},
         {"--root", "m"},
         true,
         "0\n"},
        {"a name computed at run time", {{"m/main.lua", "print((pcall(require, ('zemblor.%s'):format('data'))))\n"}},
         {},
         false,
         "false\n"},
        {"the program's own module of that name",
         {{"m/main.lua", "print(require 'zemblor.data')\n"}, {"m/zemblor/data.lua", "return 'its own'\n"}},
         {"--root", "m"},
         true,
         "its own\n"},
        {"found by --follow",
         {{"m/main.lua", "print(require('zemblor.data').exists('x'))\n"}},
         {"--follow"},
         true,
         "false\n"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(path("m"));
        std::vector<std::string> args = {"-b", "stub.base", "-o", exe("p" + std::to_string(n))};
        args.insert(args.end(), c.options.begin(), c.options.end());
        for (const auto& [script, source] : c.scripts) {
            write(script, source);
            args.push_back(script);
        }
        copy_stub("runtime-console", "stub.base");
        RunResult packed = zemblor(args);
        ASSERT_EQ(packed.status, 0) << packed.err;
        EXPECT_EQ(packed.err, "");
        RunResult listed = zemblor({"-q", "--list", exe("p" + std::to_string(n))});
        const Bytes entry = text("zemblor.data\r\n");
        const std::size_t at = listed.out.find(entry);
        EXPECT_EQ(at != Bytes::npos, c.carried) << listed.out;
        if (at != Bytes::npos) {
            EXPECT_EQ(listed.out.find(entry, at + 1), Bytes::npos) << listed.out;
        }
        // Alone: the test's folder holds zemblor/data.lua for luajit.
        RunResult r = run_alone(read(exe("p" + std::to_string(n++))));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, text(c.out));
    }
}
