// Which of the linked engines compiles for which base. The build says which
// engines this packer links: ZEMBLOR_GC64_ENGINE (the x86-64 packers' own)
// and ZEMBLOR_32BIT_ENGINE (the 32-bit packer's own, or the x86-64
// packers' second, renamed one).
#include "compile_engine.hpp"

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
