/*
 * Names the target this packer was compiled for, using the platform and architecture macros. It
 * then decides whether a base's program kind matches that target: a PE machine for Windows
 * targets, or a 64-bit little-endian ELF machine for Linux ones.
 */
#include "own_system.hpp"

#include "../../executables/pe_image.hpp"

#include <string_view>

const char* own_target_name()
{
#if defined(_WIN32) && defined(__x86_64__)
    return "windows-x86_64";
#elif defined(_WIN32) && defined(__i386__)
    return "windows-i686";
#elif defined(__linux__) && defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__linux__) && defined(__aarch64__)
    return "linux-aarch64";
#else
    // On any other build the name is empty, so is_own_system_base is false for every base.
    return "";
#endif
}

bool is_own_system_base(const executable::ProgramKind& kind)
{
    const std::string_view own = own_target_name();
    if (kind.format == executable::ProgramFormat::pe) {
        pe::Machine machine = pe::machine_of(kind.machine);
        return (own == "windows-i686" && machine == pe::Machine::i386) ||
               (own == "windows-x86_64" && machine == pe::Machine::x86_64);
    }
    // Before the machine is compared, the ELF must be 64-bit and little-endian.
    if (kind.format != executable::ProgramFormat::elf || kind.elf_class != executable::elf_class_64 ||
        kind.elf_data != executable::elf_little_endian)
        return false;
    return (own == "linux-x86_64" && kind.machine == executable::elf_machine_x86_64) ||
           (own == "linux-aarch64" && kind.machine == executable::elf_machine_aarch64);
}
