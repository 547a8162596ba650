/* The library chain_a.dll imports: no C module itself (it exports no
 * luaopen_ function), loaded by the program only because a packed DLL
 * imports it. Built for Windows (scripts/deps/build-windows-c-modules.sh). */
__declspec(dllexport) int chain_b_value(void)
{
    return 41;
}
