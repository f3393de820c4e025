/* The libzip functions libOFDPress binds at run time (the header gives only
 * the types and constants; the library is never linked). */
#ifndef OFDPRESS_ZIP_API_H
#define OFDPRESS_ZIP_API_H

#include <zip.h>

namespace ofd {

struct ZipApi {
    decltype(&::zip_open) open;
    decltype(&::zip_close) close;
    decltype(&::zip_file_add) file_add;
    decltype(&::zip_dir_add) dir_add;
    decltype(&::zip_source_file) source_file;
    decltype(&::zip_source_free) source_free;
    decltype(&::zip_error_clear) error_clear;
    decltype(&::zip_get_error) get_error;
    decltype(&::zip_error_code_zip) error_code_zip;
    decltype(&::zip_file_rename) file_rename;
    decltype(&::zip_get_num_entries) get_num_entries;
    decltype(&::zip_get_name) get_name;
    decltype(&::zip_file_extra_fields_count) file_extra_fields_count;
    decltype(&::zip_file_extra_field_get) file_extra_field_get;
    decltype(&::zip_fopen) fopen;
    decltype(&::zip_fclose) fclose;
    decltype(&::zip_fread) fread;
    /* Optional: frees an archive whose close failed. */
    decltype(&::zip_discard) discard;
    /* Optional: the declared size of an entry, checked before it is read. */
    decltype(&::zip_stat) stat;
    /* Optional: stores an entry as it is (images are compressed already). */
    decltype(&::zip_set_file_compression) set_file_compression;
};

} // namespace ofd

#endif
