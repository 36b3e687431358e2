// Replays a fuzz target's seed corpus without libFuzzer, so the normal (g++) test build runs
// every seed once: arguments are files or folders of files.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

// The fuzz target's entry point, linked in from the target's own source and called once per seed
// with that seed's bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
// The weak declaration makes the symbol null when the target defines no initializer, so main can
// test it before calling.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) __attribute__((weak));

namespace
{

// Appends path if it is not a directory, otherwise recurses into every entry. Any path that cannot
// be read ends the program with status 2. Seeds run in readdir order.
void collect(const std::string &path, std::vector<std::string> &files)
{
    struct stat st = {};
    if (stat(path.c_str(), &st) != 0) {
        std::fprintf(stderr, "fuzz-replay: cannot read %s\n", path.c_str());
        std::exit(2);
    }
    if (!S_ISDIR(st.st_mode)) {
        files.push_back(path);
        return;
    }
    DIR *dir = opendir(path.c_str());
    if (!dir) {
        std::fprintf(stderr, "fuzz-replay: cannot open %s\n", path.c_str());
        std::exit(2);
    }
    while (dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        // rfind with position 0 is a prefix test, so "README" and "README.md" are both skipped.
        if (name == "." || name == ".." || name.rfind("README", 0) == 0)
            continue;
        collect(path + "/" + name, files);
    }
    closedir(dir);
}

} // namespace

int main(int argc, char **argv)
{
    // Runs before the arguments are read, so any change it makes to argc and argv decides which
    // seeds are collected.
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i)
        collect(argv[i], files);
    // Status 2 also covers folders holding only README files.
    if (files.empty()) {
        std::fprintf(stderr, "fuzz-replay: no seeds given\n");
        return 2;
    }
    for (const auto &file : files) {
        std::ifstream in(file, std::ios::binary);
        // A file that cannot be opened gives zero bytes and is replayed as an empty input.
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    std::printf("fuzz-replay: %zu seeds replayed\n", files.size());
    return 0;
}
