/*
 * Writes the packer's output straight to its path, or, when platform::is_replaceable accepts the
 * path, to a temporary file beside it that finish later puts in its place. open must come first
 * and resets the byte count. write counts every byte against payload::max_position. finish ends
 * either route, and discard drops the file and any temporary one.
 */
#include "output_file.hpp"

#include "../payload/payload.hpp"
#include "../platform/temp_output.hpp"

#include <cstdio>

bool OutputFile::open(const std::string& output_path)
{
    path = output_path;
    written = 0;
    replacing = platform::is_replaceable(path.c_str());
    if (replacing)
        file = platform::create_temp_beside(path, temp_path);
    else
        file.reset(std::fopen(path.c_str(), "wb"));
    return file != nullptr;
}

bool OutputFile::write(std::span<const std::uint8_t> bytes)
{
    // Checked before any byte goes out, so a refused block leaves the file as it was.
    if (written + bytes.size() > payload::max_position) {
        report_output_too_large(path);
        return false;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        std::size_t n = std::fwrite(bytes.data() + done, 1, bytes.size() - done, file.get());
        // fwrite yielding 0 means no progress; stopping here avoids looping forever on a failing
        // stream.
        if (n == 0)
            break;
        done += n;
    }
    written += done;
    if (done != bytes.size()) {
        report_write_problem(path);
        return false;
    }
    return true;
}

bool OutputFile::finish()
{
    // ferror also catches failures from earlier buffered writes that fflush alone would not
    // report.
    bool ok = std::fflush(file.get()) == 0 && !std::ferror(file.get());
    if (!replacing) {
        // fclose runs even when flushing failed, so the file is always closed.
        ok = std::fclose(file.release()) == 0 && ok;
        return ok;
    }
    if (ok && platform::make_executable(file.get()) &&
        platform::put_temp_in_place(std::move(file), temp_path, path)) {
        temp_path.clear();
        return true;
    }
    // Any failed step removes the temporary file, and the path keeps whatever it held before.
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
