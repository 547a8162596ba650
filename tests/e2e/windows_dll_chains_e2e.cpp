// Windows C modules that import other DLLs the program carries, as they come
// in the wild: the tests' zstream.dll over Debian's zlib1.dll, and the tests'
// TLS module over OpenSSL's libssl and libcrypto (self-pinning, as upstream
// builds them) with luasocket's core beside. Each packed program runs alone
// in its folder, from another current folder, with decoys of its DLLs on
// PATH, and must print what the engine's luajit.exe prints running the same
// script with the same DLLs beside it.
//
// Under Wine, zlib1.dll is Wine's own in every process: its user32.dll
// imports a builtin zlib1.dll, and a load of a file named zlib1.dll, even by
// full path, gives that builtin (Debian's Wine 8). There the zlib case shows
// that a program carrying a DLL and the DLL it imports packs and runs as
// luajit.exe does, not which zlib1.dll served it; the TLS case, whose DLLs
// Wine has none of, shows the carried DLLs bound.
#include "harness.hpp"

#include <algorithm>

namespace {

const Bytes zstream_script =
    "local zstream = require('zstream')\n"
    "local lines = {}\n"
    "for i = 1, 3000 do lines[i] = string.format('line %d of a text that deflates well\\n', i) end\n"
    "local text = table.concat(lines)\n"
    "local deflate = zstream.deflate(9)\n"
    "local head, head_end = deflate(text:sub(1, 40000), 'sync')\n"
    "local tail, eof, bytes_in, bytes_out = deflate(text:sub(40001), 'finish')\n"
    "local packed = head .. tail\n"
    "print('deflated', head_end, eof, bytes_in == #text, bytes_out == #packed, #packed < #text / 10)\n"
    "local inflate = zstream.inflate()\n"
    "local pieces, ended = {}\n"
    "for at = 1, #packed, 777 do\n"
    "  local piece\n"
    "  piece, ended = inflate(packed:sub(at, at + 776))\n"
    "  pieces[#pieces + 1] = piece\n"
    "end\n"
    "local back = table.concat(pieces)\n"
    "print('inflated', ended, #back == #text, back == text)\n"
    "print(pcall(function() return zstream.inflate()('not deflated at all') end))\n"
    "print('zlib', zstream.version())\n";

const Bytes zstream_expected_start =
    "deflated\tfalse\ttrue\ttrue\ttrue\ttrue\n"
    "inflated\ttrue\ttrue\ttrue\n"
    "false\tzstream: incorrect header check (-3)\n"
    "zlib\t";

// A server and a client in one program over loopback, each a coroutine
// that yields its socket and what it waits for whenever a TLS call would
// block; the loop resumes them in turn and waits on their sockets. First a
// line each way with the client checking the server's certificate, then a
// client that trusts another certificate, which must refuse the server's.
const Bytes tls_script = R"(local socket = require('socket.core')
local tlsnet = require('tlsnet')

-- Calls conn:method(...) until it is done; yields while it would block.
local function call(sock, conn, method, ...)
  while true do
    local result, err = conn[method](conn, ...)
    if result then return result end
    if err ~= 'wantread' and err ~= 'wantwrite' then error(method .. ': ' .. tostring(err), 0) end
    coroutine.yield(sock, err)
  end
end

local function receive_line(sock, conn)
  local got = ''
  while not got:find('\n') do got = got .. call(sock, conn, 'receive') end
  return got
end

-- Resumes each side until all have ended; the first error ends the run.
local function run(sides)
  while #sides > 0 do
    local readers, writers, waiting = {}, {}, {}
    for _, side in ipairs(sides) do
      local ok, sock, want = coroutine.resume(side.body)
      if not ok then return side.name .. ': ' .. sock end
      if coroutine.status(side.body) ~= 'dead' then
        waiting[#waiting + 1] = side
        table.insert(want == 'wantread' and readers or writers, sock)
      end
    end
    sides = waiting
    if #sides > 0 then
      local _, _, err = socket.select(readers, writers, 20)
      if err then return 'no progress: ' .. err end
    end
  end
end

local function connected_pair()
  local listener = assert(socket.tcp())
  assert(listener:bind('127.0.0.1', 0))
  assert(listener:listen(1))
  local _, port = listener:getsockname()
  local client = assert(socket.connect('127.0.0.1', port))
  local server = assert(listener:accept())
  listener:close()
  client:settimeout(0)
  server:settimeout(0)
  return server, client
end

local server_context = assert(tlsnet.context{mode = 'server', key = 'key.pem', certificate = 'cert.pem'})

local function exchange(trusted)
  local client_context = assert(tlsnet.context{mode = 'client', verify = trusted})
  local server_sock, client_sock = connected_pair()
  local server = assert(tlsnet.wrap(server_context, server_sock:getfd()))
  local client = assert(tlsnet.wrap(client_context, client_sock:getfd()))
  local heard = {}
  local err = run{
    {name = 'server', body = coroutine.create(function()
      call(server_sock, server, 'handshake')
      local line = receive_line(server_sock, server)
      heard[#heard + 1] = 'server heard ' .. line
      call(server_sock, server, 'send', 'pong to ' .. line)
    end)},
    {name = 'client', body = coroutine.create(function()
      call(client_sock, client, 'handshake')
      call(client_sock, client, 'send', 'ping from the client\n')
      local line = receive_line(client_sock, client)
      heard[#heard + 1] = 'client heard ' .. line
    end)}}
  server:close() client:close()
  server_sock:close() client_sock:close()
  return table.concat(heard), err
end

local heard, err = exchange('cert.pem')
io.write(heard, err and 'failed: ' .. err .. '\n' or '')
print('refused', select(2, exchange('other.pem')))
print(tlsnet.context{mode = 'server', key = 'missing.pem', certificate = 'cert.pem'})
print(tlsnet.version())
)";

const Bytes tls_expected_start =
    "server heard ping from the client\n"
    "client heard pong to ping from the client\n";

class WindowsDllChains : public WindowsModulesTest {
protected:
    // OpenSSL's DLLs by their names for the target's architecture.
    std::vector<std::string> openssl_dlls() const
    {
        Bytes stub = read_file(target().program("runtime-console"));
        bool i686 = static_cast<unsigned char>(stub.at(le32(stub, 0x3C) + 4)) == 0x4C;
        if (i686)
            return {"libssl-3.dll", "libcrypto-3.dll"};
        return {"libssl-3-x64.dll", "libcrypto-3-x64.dll"};
    }

    // Copies the DLLs (paths below the C modules' folder) into the test's
    // folder and into folder, under the same paths.
    void copy_dlls(const std::vector<std::string>& dlls, const std::string& folder)
    {
        for (const auto& dll : dlls) {
            fs::path from = target().c_modules / dll;
            ASSERT_TRUE(fs::exists(from)) << from << " is missing (scripts/deps/build-windows-c-modules.sh)";
            for (const fs::path& to : {path(dll), path(folder) / dll}) {
                fs::create_directories(to.parent_path());
                fs::copy_file(from, to, fs::copy_options::overwrite_existing);
            }
        }
    }

    // The engine's luajit.exe running main.lua in folder, the DLLs beside.
    RunResult reference_run(const std::string& folder)
    {
        fs::copy_file(path("main.lua"), path(folder) / "main.lua", fs::copy_options::overwrite_existing);
        RunOptions options;
        options.cwd = path(folder);
        options.env["WINEPATH"] = "";
        return run({target().luajit, "main.lua"}, options);
    }

    // Packs main.lua and the DLLs into alone/app.exe, alone in its folder.
    void pack_alone(const std::vector<std::string>& dlls)
    {
        std::vector<std::string> inputs = {"main.lua"};
        inputs.insert(inputs.end(), dlls.begin(), dlls.end());
        ASSERT_NO_FATAL_FAILURE(pack("runtime-console", exe("app"), inputs));
        fs::create_directories(path("alone"));
        fs::rename(path(exe("app")), path("alone") / exe("app"));
    }

    // Runs alone/app.exe from the folder elsewhere, with a decoy of each
    // of its DLLs (by file name) in a folder on PATH: a DLL loaded by name
    // from the search path instead of the one the program carries ends
    // the run with "decoy <path>" and status 99.
    RunResult run_alone_with_decoys(const std::vector<std::string>& dlls)
    {
        const fs::path decoys = target().c_modules / "decoys";
        for (const auto& dll : dlls) {
            fs::path decoy = decoys / fs::path(dll).filename();
            EXPECT_TRUE(fs::exists(decoy)) << decoy << " is missing (scripts/deps/build-windows-decoys.sh)";
        }
        std::string on_path = "Z:" + decoys.string();
        std::replace(on_path.begin(), on_path.end(), '/', '\\');
        RunOptions options;
        options.cwd = path("elsewhere");
        options.env["WINEPATH"] = on_path;
        options.timeout_seconds = 120;
        return run({(path("alone") / exe("app")).string()}, options);
    }

    std::vector<std::string> listing(const std::string& folder) const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(path(folder)))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // A new EC key and a self-signed certificate for it, in folder.
    void make_certificate(const std::string& folder, const std::string& key, const std::string& certificate)
    {
        RunOptions options;
        options.cwd = path(folder);
        RunResult r = run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                           "-nodes", "-keyout", key, "-out", certificate, "-subj", "/CN=localhost", "-days", "2"},
                          options, true);
        ASSERT_EQ(r.status, 0) << r.err;
    }
};

}  // namespace

TEST_F(WindowsDllChains, DeflateModuleOverZlib1Dll)
{
    write("main.lua", zstream_script);
    const std::vector<std::string> dlls = {"zstream.dll", "zlib1.dll"};
    fs::create_directories(path("installed"));
    fs::create_directories(path("elsewhere"));
    ASSERT_NO_FATAL_FAILURE(copy_dlls(dlls, "installed"));

    RunResult expected = reference_run("installed");
    ASSERT_EQ(expected.err, "");
    ASSERT_EQ(expected.status, 0);
    ASSERT_EQ(expected.out.substr(0, text(zstream_expected_start).size()), text(zstream_expected_start))
        << expected.out;

    ASSERT_NO_FATAL_FAILURE(pack_alone(dlls));
    RunResult r = run_alone_with_decoys(dlls);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, expected.out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(listing("alone"), std::vector<std::string>{exe("app")});
    EXPECT_EQ(listing("elsewhere"), std::vector<std::string>{});
}

TEST_F(WindowsDllChains, TlsOverLoopbackThroughOpenSsl)
{
    write("main.lua", tls_script);
    std::vector<std::string> dlls = {"tlsnet.dll", "socket/core.dll"};
    for (const auto& dll : openssl_dlls())
        dlls.push_back(dll);
    fs::create_directories(path("installed"));
    fs::create_directories(path("elsewhere"));
    ASSERT_NO_FATAL_FAILURE(copy_dlls(dlls, "installed"));
    // The server's key and certificate, and a second certificate the
    // refusing client trusts instead; the same files for both runs.
    ASSERT_NO_FATAL_FAILURE(make_certificate("elsewhere", "key.pem", "cert.pem"));
    ASSERT_NO_FATAL_FAILURE(make_certificate("elsewhere", "other-key.pem", "other.pem"));
    fs::remove(path("elsewhere") / "other-key.pem");
    const std::vector<std::string> certificates = {"cert.pem", "key.pem", "other.pem"};
    for (const auto& file : certificates)
        fs::copy_file(path("elsewhere") / file, path("installed") / file);

    RunResult expected = reference_run("installed");
    ASSERT_EQ(expected.err, "");
    ASSERT_EQ(expected.status, 0);
    // The missing key's message and the refusal are OpenSSL's own words.
    const std::vector<Bytes> lines = {text(tls_expected_start), text("nil\tcannot load the key: error:"),
                                      text("No such file or directory\n"),
                                      text("refused\tclient: handshake: handshake failed: error:"),
                                      text("certificate verify failed\n"), text("\nOpenSSL 3.")};
    for (const auto& line : lines)
        EXPECT_NE(expected.out.find(line), Bytes::npos) << line << "\n" << expected.out;
    EXPECT_EQ(expected.out.find(text(tls_expected_start)), 0u) << expected.out;

    ASSERT_NO_FATAL_FAILURE(pack_alone(dlls));
    RunResult r = run_alone_with_decoys(dlls);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, expected.out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(listing("alone"), std::vector<std::string>{exe("app")});
    EXPECT_EQ(listing("elsewhere"), certificates);
}
