/*
 * Writes the output in one of two ways. A temporary file beside the target replaces it on finish,
 * or a stream is written directly. Links that lead to a folder, to nothing or into a loop are
 * refused. open picks the mode, write counts bytes against payload::max_position, finish flushes
 * and installs or closes the file, and discard drops an unfinished temporary.
 */
#include "output_file.hpp"

#include "../../payload/payload.hpp"
#include "../../platform/output_place.hpp"
#include "../../platform/temp_output.hpp"

#include <cstdio>

namespace {

int refuse_link(const std::string& output_path, const platform::OutputPlace& place)
{
    // open calls this only for kinds that are neither replace nor stream. Any kind besides the two
    // links named here is reported as a loop.
    switch (place.kind) {
    case platform::OutputKind::link_to_folder:
        std::fprintf(stderr, "Output file %s is a link to a folder\r\n", output_path.c_str());
        break;
    case platform::OutputKind::dangling_link:
        std::fprintf(stderr, "Output file %s is a link to nothing (%s)\r\n", output_path.c_str(),
                     place.path.c_str());
        break;
    default:
        std::fprintf(stderr, "Output file %s is a loop of links\r\n", output_path.c_str());
        break;
    }
    return 1;
}

}  // namespace

int OutputFile::open(const std::string& output_path)
{
    path = output_path;
    written = 0;
    platform::OutputPlace place = platform::output_place(path);
    replacing = place.kind == platform::OutputKind::replace;
    if (replacing) {
        target = place.path;
        file = platform::create_temp_beside(target, temp_path);
    } else if (place.kind == platform::OutputKind::stream) {
        file.reset(std::fopen(place.path.c_str(), "wb"));
    } else {
        return refuse_link(path, place);
    }
    if (!file) {
        std::fprintf(stderr, "Couldn't open output file %s\r\n", path.c_str());
        return 1;
    }
    return 0;
}

bool OutputFile::write(std::span<const std::uint8_t> bytes)
{
    // The limit is checked before any byte goes out, so a refused write leaves the file as it was.
    if (written + bytes.size() > payload::max_position) {
        report_output_too_large(path);
        return false;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        std::size_t n = std::fwrite(bytes.data() + done, 1, bytes.size() - done, file.get());
        // A return of 0 means no progress, so the loop stops rather than spin. The shortfall is
        // reported below.
        if (n == 0)
            break;
        done += n;
    }
    // Bytes actually written are counted even on failure, so position() matches the file.
    written += done;
    if (done != bytes.size()) {
        report_write_problem(path);
        return false;
    }
    return true;
}

bool OutputFile::finish()
{
    bool ok = std::fflush(file.get()) == 0 && !std::ferror(file.get());
    if (!replacing) {
        // The stream is closed even when the flush failed, and the result is true only if both
        // succeed.
        ok = std::fclose(file.release()) == 0 && ok;
        return ok;
    }
    if (ok && platform::make_executable(file.get()) &&
        platform::put_temp_in_place(std::move(file), temp_path, target)) {
        // Cleared so that discard, which the destructor runs, does not remove the file now in
        // place.
        temp_path.clear();
        return true;
    }
    discard();
    return false;
}

void OutputFile::discard()
{
    file.reset();
    if (!temp_path.empty()) {
        platform::remove_temp(temp_path);
        temp_path.clear();
    }
}

int report_write_problem(const std::string& output_path)
{
    std::fprintf(stderr, "Problem when writing to output file %s\r\n", output_path.c_str());
    return 1;
}

int report_output_too_large(const std::string& output_path)
{
    std::fprintf(stderr, "Output file %s would reach 2 GiB\r\n", output_path.c_str());
    return 1;
}
