// Prints the cash-field table: fields, exact fields, characters, misreads and
// agreement with Tesseract called directly, per kind and fault.
//   cash_field_table [fields per kind and fault] [seed]
#include <cstdlib>
#include <filesystem>

#include "cash_test_util.h"

int main(int argc, char **argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 20, seed = argc > 2 ? std::atoi(argv[2]) : 1;
    cashtest::RegisterOnce();
    const std::string dir = std::filesystem::temp_directory_path() / "cash_field_table";
    cashtest::Table(dir, n, seed, true);
    std::filesystem::remove_all(dir);
    return 0;
}
