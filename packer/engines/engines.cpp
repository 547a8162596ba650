// Which of the linked engines compiles for which base. The build says which
// engines this packer links: ZEMBLOR_GC64_ENGINE (the x86-64 packers' own)
// and ZEMBLOR_32BIT_ENGINE (the 32-bit packer's own, or the x86-64
// packers' second, renamed one).
#include "compile_engine.hpp"

#include <cstdio>

#if ZEMBLOR_GC64_ENGINE
extern const CompileEngine gc64_engine;
#endif
#if ZEMBLOR_32BIT_ENGINE
extern const CompileEngine engine_32bit;
#endif

const CompileEngine* own_engine()
{
#if ZEMBLOR_GC64_ENGINE
    return &gc64_engine;
#else
    return &engine_32bit;
#endif
}

const CompileEngine* engine_for(BaseLayout layout)
{
    switch (layout) {
    case BaseLayout::layout_gc64:
#if ZEMBLOR_GC64_ENGINE
        return &gc64_engine;
#else
        return nullptr;
#endif
    case BaseLayout::layout_32bit:
#if ZEMBLOR_32BIT_ENGINE
        return &engine_32bit;
#else
        return nullptr;
#endif
    case BaseLayout::unknown:
        break;
    }
    return own_engine();
}

const char* program_bits(BaseLayout layout)
{
    return layout == BaseLayout::layout_32bit ? "32-bit" : "64-bit";
}

const char* other_program_bits(BaseLayout layout)
{
    return layout == BaseLayout::layout_32bit ? "64-bit" : "32-bit";
}

std::string no_engine_reason(BaseLayout layout)
{
    return std::string("this zemblor compiles for ") + other_program_bits(layout) + " programs only";
}

int choose_engine(BaseLayout layout, const std::string& base_path, const CompileEngine*& engine)
{
    engine = engine_for(layout);
    if (engine != nullptr)
        return 0;
    const char* advice = layout == BaseLayout::layout_32bit ? "use the zemblor for Linux x86-64 or Windows"
                                                            : "use the 64-bit zemblor";
    std::fprintf(stderr, "Base file %s is a %s program: %s; %s\r\n", base_path.c_str(),
                 program_bits(layout), no_engine_reason(layout).c_str(), advice);
    return 1;
}
