/*
 * Checks the Spanish texts and type names of the error classes, and the process-wide offline flag
 * read from several threads.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Foundation/Connectivity.hpp"
#include "Foundation/Errors.hpp"

using namespace orvenkast;

TEST(Errors, DescriptionsCarryTheMessageAndStageOnly) {
    const LauncherError plain("No se pudo iniciar.");
    EXPECT_EQ(plain.userDescription(), "No se pudo iniciar.");
    EXPECT_STREQ(plain.what(), "No se pudo iniciar.");
    EXPECT_EQ(errorTypeName(plain), "LauncherError");

    const StageError stage("Inicio del servidor PostgreSQL", std::make_exception_ptr(LauncherError("M")));
    EXPECT_EQ(stage.userDescription(), "Inicio del servidor PostgreSQL: M");
    EXPECT_EQ(errorTypeName(stage), "StageError");

    // The wrapped error is itself a StageError, so its description already carries a stage, and
    // the outer stage is put in front of it.
    const StageError nested("Exterior", std::make_exception_ptr(stage));
    EXPECT_EQ(nested.userDescription(), "Exterior: Inicio del servidor PostgreSQL: M");
}

TEST(Errors, FileErrorUsesOurOwnSpanishText) {
    const FileError error(std::make_error_code(std::errc::no_such_file_or_directory), "/x/y");
    EXPECT_EQ(error.userDescription(), "No existe el archivo o la carpeta. (/x/y)");
    EXPECT_EQ(errorTypeName(std::make_exception_ptr(error)), "FileError");
}

TEST(Connectivity, OfflineOnceSetFromAnyThreadStaysSet) {
    // Holds only if nothing in this process has marked it offline before; the test does not set
    // the flag back afterwards.
    EXPECT_FALSE(Connectivity::isOffline());
    std::thread([] { Connectivity::markOffline(); }).join();
    std::vector<std::thread> readers;
    // int and not bool: elements of vector<bool> share bytes, so threads writing to neighbouring
    // ones would race.
    std::vector<int> seen(8, 0);
    for (int i = 0; i < 8; ++i) {
        readers.emplace_back([&, i] { seen[i] = Connectivity::isOffline() ? 1 : 0; });
    }
    for (auto& t : readers) t.join();
    for (int value : seen) EXPECT_EQ(value, 1);
    Connectivity::markOffline();
    EXPECT_TRUE(Connectivity::isOffline());
    EXPECT_EQ(Connectivity::offlineMessage, "Modo sin conexión \xE2\x80\x94 se usarán los archivos instalados.");
}
