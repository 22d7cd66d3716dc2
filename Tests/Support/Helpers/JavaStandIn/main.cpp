// The "bin/java" of the Java 8 package that the tests' download server
// serves ("java-8_macos-x64.tar.gz"): the real package is an Intel macOS
// build that cannot run here, and this machine's own Java rejects the ERP
// client's options. Asked for "-version" it answers on standard error as a
// Java 8 runtime does and exits 0; anything else is refused with exit 1.
#include <cstring>
#include <iostream>

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "-version") == 0) {
        std::cerr << "java version \"1.8.0_202\"\n"
                     "Java(TM) SE Runtime Environment (build 1.8.0_202-b08)\n"
                     "Java HotSpot(TM) 64-Bit Server VM (build 25.202-b08, mixed mode)\n";
        return 0;
    }
    std::cerr << "java (stand-in): only -version is answered\n";
    return 1;
}
