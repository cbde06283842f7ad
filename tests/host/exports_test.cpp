// The shared library's surface as the system loader and binutils see it:
// exported names, library dependencies, instructions and runtime hooks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>

// binutils for the target's machine (the cross tools in a cross build).
#ifndef ORBASIL_OBJDUMP
#define ORBASIL_OBJDUMP "objdump"
#endif
#ifndef ORBASIL_NM
#define ORBASIL_NM "nm"
#endif
#ifndef ORBASIL_READELF
#define ORBASIL_READELF "readelf"
#endif

namespace {

#ifdef ORBASIL_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

struct CommandOutput {
    bool ran = false;
    int status = -1;
    std::vector<std::string> lines;
};

bool haveTool(const std::string& tool)
{
    const std::string probe = "command -v " + tool + " >/dev/null 2>&1";
    return std::system(probe.c_str()) == 0;
}

CommandOutput run(const std::string& command)
{
    CommandOutput out;
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return out;
    out.ran = true;
    std::string line;
    char chunk[4096];
    while (std::fgets(chunk, sizeof chunk, pipe)) {
        line += chunk;
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
            out.lines.push_back(line);
            line.clear();
        }
    }
    if (!line.empty()) out.lines.push_back(line);
    const int status = pclose(pipe);
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

// Runs tool with args on a built module; fails the test when the tool is
// missing or does not succeed.
#define RUN_ON(result, binary, tool, args)                                                                 \
    ASSERT_TRUE(haveTool(tool)) << "'" << tool << "' not found: install binutils (scripts/install-deps.sh)"; \
    const CommandOutput result = run(std::string(tool) + " " + args + " '" binary "'");                    \
    ASSERT_TRUE(result.ran) << "could not start " << tool;                                                 \
    ASSERT_EQ(result.status, 0) << tool << " " << args << " failed on " << binary
#define RUN_ON_PLUGIN(result, tool, args) RUN_ON(result, ORBASIL_PLUGIN_PATH, tool, args)

std::vector<std::string> fields(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> f;
    for (std::string w; in >> w;) f.push_back(w);
    return f;
}

// "name@VERSION" or "name@@VERSION" to "name".
std::string bareName(const std::string& symbol)
{
    return symbol.substr(0, symbol.find('@'));
}

// Names in `nm -D` output lines of the form "[address] type name".
std::set<std::string> symbolNames(const CommandOutput& nm)
{
    std::set<std::string> names;
    for (const std::string& line : nm.lines) {
        const std::vector<std::string> f = fields(line);
        if (f.size() >= 2) names.insert(bareName(f.back()));
    }
    return names;
}

bool isSanitizerRuntime(const std::string& lib)
{
    for (const char* prefix : {"libasan.", "libubsan.", "libtsan.", "liblsan.", "ld-linux"})
        if (lib.rfind(prefix, 0) == 0) return true;
    return false;
}

// What a face with an editor links besides the runtimes: Xlib (with MIT-SHM
// from libXext), cairo and FFTW from the system, one copy per process shared
// with the host (the editor's thread-local error trap brings the dynamic
// loader's TLS).
const std::set<std::string> kEditorLibraries{"libX11.so.6", "libXext.so.6", "libcairo.so.2", "libfftw3f.so.3",
                                             "libfftw3f_threads.so.3", "ld-linux-x86-64.so.2",
                                             "ld-linux-aarch64.so.1"};

// Every NEEDED entry of `readelf -d` is the C or C++ runtime (or, in an
// instrumented build, a sanitizer's), or one of those given; returns how
// many there were.
int expectOnlyTheRuntimes(const CommandOutput& readelf, const std::set<std::string>& also = {})
{
    std::set<std::string> allowed{"libstdc++.so.6", "libm.so.6", "libgcc_s.so.1", "libc.so.6"};
    allowed.insert(also.begin(), also.end());
    int needed = 0;
    for (const std::string& line : readelf.lines) {
        if (line.find("(NEEDED)") == std::string::npos) continue;
        const auto open = line.find('[');
        if (open == std::string::npos) {
            ADD_FAILURE() << "a NEEDED entry without a library name: " << line;
            continue;
        }
        const std::string lib = line.substr(open + 1, line.find(']', open) - open - 1);
        ++needed;
        if (kSanitized && isSanitizerRuntime(lib)) continue;
        EXPECT_TRUE(allowed.count(lib)) << "unexpected dependency " << lib;
    }
    return needed;
}

TEST(Exports, OnlyTheEntryPointsAndOomeAreExported)
{
    RUN_ON_PLUGIN(nm, ORBASIL_NM, "-D --defined-only");
    const std::set<std::string> expected{"VSTPluginMain", "main", "oome"};
    EXPECT_EQ(symbolNames(nm), expected);
}

TEST(Exports, EntryPointsAreFunctionsAndOomeIsData)
{
    RUN_ON_PLUGIN(nm, ORBASIL_NM, "-D --defined-only");
    for (const std::string& line : nm.lines) {
        const std::vector<std::string> f = fields(line);
        if (f.size() < 2) continue;
        const std::string name = bareName(f.back());
        const std::string type = f[f.size() - 2];
        if (name == "oome")
            EXPECT_TRUE(type == "B" || type == "D") << line;
        else
            EXPECT_EQ(type, "T") << line;
    }
}

TEST(Exports, DependsOnlyOnTheCAndCxxRuntimes)
{
    RUN_ON_PLUGIN(readelf, ORBASIL_READELF, "-d -W");
    EXPECT_GT(expectOnlyTheRuntimes(readelf), 0) << "no NEEDED entries read from readelf";
}

// objdump's function header: "0000000000012340 <name>:".
bool functionHeader(const std::string& line, std::string& name)
{
    const auto open = line.find(" <");
    if (open == std::string::npos || line.size() < 3 || line.compare(line.size() - 2, 2, ">:") != 0) return false;
    name = line.substr(open + 2, line.size() - open - 4);
    return true;
}

// Every product and sum is rounded on its own; a contracted FMA changes
// bits. The one exception is the x86-64 exponential kernel that matches
// libm's FMA variant, which fuses exactly where that variant does, in
// double precision: in its array form and in the signal path built around
// it, whose single-precision arithmetic fuses nowhere. aarch64 fuses
// nowhere.
void expectFusedMultiplyAddOnlyInTheFmaKernel(const CommandOutput& objdump)
{
    std::size_t instructions = 0;
    std::size_t fusedInKernel = 0;
    std::string function;
    for (const std::string& line : objdump.lines) {
        if (functionHeader(line, function)) continue;
        if (line.find(":\t") == std::string::npos) continue;
        ++instructions;
#if defined(__aarch64__)
        for (const char* fused : {"\tfmadd", "\tfmsub", "\tfnmadd", "\tfnmsub", "\tfmla", "\tfmls"}) {
#else
        for (const char* fused : {"vfmadd", "vfmsub", "vfnmadd", "vfnmsub"}) {
#endif
            if (line.find(fused) == std::string::npos) continue;
            // The kernel's exponential itself where it is not inlined (as
            // in sanitizer builds): expAvx<Fused = true, ...>.
            const bool kernel = function.find("Avx2Fma") != std::string::npos ||
                                function.find("Avx512Fma") != std::string::npos ||
                                function.find("6expAvxILb1E") != std::string::npos;
            const std::size_t at = line.find(fused);
            const std::string mnemonic = line.substr(at, line.find_first_of(" \t", at) - at);
            const bool doubles = mnemonic.ends_with("pd") || mnemonic.ends_with("sd");
            if (kernel && doubles)
                ++fusedInKernel;
            else
                ADD_FAILURE() << "in " << function << ": " << line;
        }
    }
    EXPECT_GT(instructions, 100u) << "objdump printed no disassembly";
#if !defined(__aarch64__)
    EXPECT_GT(fusedInKernel, 0u) << "the FMA kernel is not in the library, or objdump named no functions";
#endif
}

// The AVX-512 build of the signal path keeps to 128- and 256-bit vectors:
// 512-bit instructions lower the clock of some CPUs for every core's work.
TEST(Exports, NoVectorsWiderThan256Bits)
{
#if defined(ORBASIL_SANITIZED)
    GTEST_SKIP() << "the address sanitizer writes its shadow with the widest vectors the file is built for";
#endif
    RUN_ON_PLUGIN(objdump, ORBASIL_OBJDUMP, "-d --no-show-raw-insn");
    for (const std::string& line : objdump.lines) {
        if (line.find(":\t") == std::string::npos) continue;
        EXPECT_EQ(line.find("%zmm"), std::string::npos) << line;
    }
}

TEST(Exports, FusedMultiplyAddOnlyInTheFmaKernel)
{
    RUN_ON_PLUGIN(objdump, ORBASIL_OBJDUMP, "-d --no-show-raw-insn");
    expectFusedMultiplyAddOnlyInTheFmaKernel(objdump);
}

TEST(Exports, NoExitTimeDestructorsAndNoThreads)
{
    // A static object with a destructor registers it through __cxa_atexit; a
    // thread-local one through __cxa_thread_atexit. Either would run code of
    // the library after the host's last call, and the library starts no threads.
    RUN_ON_PLUGIN(nm, ORBASIL_NM, "-D --undefined-only");
    const std::set<std::string> referenced = symbolNames(nm);
    EXPECT_FALSE(referenced.empty()) << "nm listed no undefined symbols";
    for (const char* forbidden : {"__cxa_atexit", "__cxa_thread_atexit", "__cxa_thread_atexit_impl",
                                  "atexit", "pthread_create", "thrd_create"}) {
        if (kSanitized && referenced.count(forbidden))
            GTEST_SKIP() << forbidden << " is referenced by sanitizer instrumentation; the plain build decides";
        EXPECT_EQ(referenced.count(forbidden), 0u) << forbidden;
    }
}

} // namespace

#ifdef ORBASIL_LV2_BINARY
namespace {

// The LV2 bundle's shared object: one entry point, the same runtimes, the
// same rounding.
#define RUN_ON_LV2(result, tool, args) RUN_ON(result, ORBASIL_LV2_BINARY, tool, args)

TEST(Lv2Exports, OnlyTheDescriptorFunctionIsExported)
{
    RUN_ON_LV2(nm, ORBASIL_NM, "-D --defined-only");
    ASSERT_EQ(symbolNames(nm), std::set<std::string>{"lv2_descriptor"});
    EXPECT_EQ(fields(nm.lines.at(0)).at(1), "T") << nm.lines.at(0);
}

// The plug-in never loads X or cairo: its editor is another binary.
TEST(Lv2Exports, DependsOnlyOnTheCAndCxxRuntimesAndFusesOnlyInTheFmaKernel)
{
    RUN_ON_LV2(readelf, ORBASIL_READELF, "-d -W");
    expectOnlyTheRuntimes(readelf);
    RUN_ON_LV2(objdump, ORBASIL_OBJDUMP, "-d --no-show-raw-insn");
    expectFusedMultiplyAddOnlyInTheFmaKernel(objdump);
}

} // namespace
#endif

#ifdef ORBASIL_LV2_UI_BINARY
namespace {

#define RUN_ON_LV2_UI(result, tool, args) RUN_ON(result, ORBASIL_LV2_UI_BINARY, tool, args)

// The bundle's editor: one entry point, the runtimes and the editor's
// libraries, nothing run after the host's last call, no threads.
TEST(Lv2UiExports, OnlyTheUiDescriptorFunctionIsExported)
{
    RUN_ON_LV2_UI(nm, ORBASIL_NM, "-D --defined-only");
    ASSERT_EQ(symbolNames(nm), std::set<std::string>{"lv2ui_descriptor"});
    EXPECT_EQ(fields(nm.lines.at(0)).at(1), "T") << nm.lines.at(0);
}

TEST(Lv2UiExports, DependsOnTheRuntimesAndTheEditorLibrariesOnly)
{
    RUN_ON_LV2_UI(readelf, ORBASIL_READELF, "-d -W");
    expectOnlyTheRuntimes(readelf, kEditorLibraries);
    RUN_ON_LV2_UI(nm, ORBASIL_NM, "-D --undefined-only");
    const std::set<std::string> referenced = symbolNames(nm);
    for (const char* forbidden : {"__cxa_atexit", "__cxa_thread_atexit", "__cxa_thread_atexit_impl", "atexit",
                                  "pthread_create", "thrd_create", "XInitThreads"}) {
        if (kSanitized && referenced.count(forbidden)) continue;
        EXPECT_EQ(referenced.count(forbidden), 0u) << forbidden;
    }
}

} // namespace
#endif

#ifdef ORBASIL_CLAP_BINARY
namespace {

#define RUN_ON_CLAP(result, tool, args) RUN_ON(result, ORBASIL_CLAP_BINARY, tool, args)

// The CLAP plug-in: one data symbol, the same runtimes, the same rounding.
TEST(ClapExports, OnlyTheEntryObjectIsExported)
{
    RUN_ON_CLAP(nm, ORBASIL_NM, "-D --defined-only");
    ASSERT_EQ(symbolNames(nm), std::set<std::string>{"clap_entry"});
    const std::string type = fields(nm.lines.at(0)).at(1);
    EXPECT_TRUE(type == "D" || type == "R") << nm.lines.at(0);
}

TEST(ClapExports, DependsOnlyOnTheCAndCxxRuntimesAndFusesOnlyInTheFmaKernel)
{
    RUN_ON_CLAP(readelf, ORBASIL_READELF, "-d -W");
    expectOnlyTheRuntimes(readelf, kEditorLibraries);
    RUN_ON_CLAP(objdump, ORBASIL_OBJDUMP, "-d --no-show-raw-insn");
    expectFusedMultiplyAddOnlyInTheFmaKernel(objdump);
}

} // namespace
#endif

#ifdef ORBASIL_VST3_BINARY
namespace {

// The VST3 bundle's shared object: the module's three entry points, the same
// runtimes, the same rounding, no code left to run after the host's last call.
#define RUN_ON_VST3(result, tool, args) RUN_ON(result, ORBASIL_VST3_BINARY, tool, args)

TEST(Vst3Exports, OnlyTheModuleEntryPointsAreExportedAsFunctions)
{
    RUN_ON_VST3(nm, ORBASIL_NM, "-D --defined-only");
    EXPECT_EQ(symbolNames(nm), (std::set<std::string>{"GetPluginFactory", "ModuleEntry", "ModuleExit"}));
    for (const std::string& line : nm.lines) {
        const std::vector<std::string> f = fields(line);
        if (f.size() < 2) continue;
        EXPECT_EQ(f[f.size() - 2], "T") << line;
    }
}

TEST(Vst3Exports, DependsOnlyOnTheCAndCxxRuntimesAndFusesOnlyInTheFmaKernel)
{
    RUN_ON_VST3(readelf, ORBASIL_READELF, "-d -W");
    expectOnlyTheRuntimes(readelf, kEditorLibraries);
    RUN_ON_VST3(objdump, ORBASIL_OBJDUMP, "-d --no-show-raw-insn");
    expectFusedMultiplyAddOnlyInTheFmaKernel(objdump);
}

// The factory is a static object: one with a destructor would run code of
// the module after ModuleExit.
TEST(Vst3Exports, NoExitTimeDestructorsAndNoThreads)
{
    RUN_ON_VST3(nm, ORBASIL_NM, "-D --undefined-only");
    const std::set<std::string> referenced = symbolNames(nm);
    EXPECT_FALSE(referenced.empty()) << "nm listed no undefined symbols";
    for (const char* forbidden : {"__cxa_atexit", "__cxa_thread_atexit", "__cxa_thread_atexit_impl", "atexit",
                                  "pthread_create", "thrd_create", "XInitThreads"}) {
        if (kSanitized && referenced.count(forbidden))
            GTEST_SKIP() << forbidden << " is referenced by sanitizer instrumentation; the plain build decides";
        EXPECT_EQ(referenced.count(forbidden), 0u) << forbidden;
    }
}

} // namespace
#endif
