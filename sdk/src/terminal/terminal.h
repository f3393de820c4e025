/* Terminal-device family: what the batch, the page pipeline, the merge code
 * and the barcode results read of it. Nothing here is exported.
 *
 *   terminal_open             a terminal device is open through the record interface
 *   terminal_mode             the page names came from a scan record
 *   terminal_page_name        the caller's file of a side
 *   terminal_check_running    the paper-width check scan runs
 *   terminal_work_folder      the private 0700 folder of this process's terminal files
 *   terminal side paths       the output pages of the two sides of the last sheet
 *   terminal_run_batch        one synchronous batch on the caller's thread
 */
#ifndef QSS_TERMINAL_H
#define QSS_TERMINAL_H

#include <string>

bool terminal_open(void);
bool terminal_mode(void);
/* 0 front, 1 rear, 2 both (front first). */
int terminal_side_mode(void);
std::string terminal_page_name(int side);
/* The merged-file name of the last scan record (its front file part). */
std::string terminal_merged_name(void);
bool terminal_check_running(void);
std::string terminal_work_folder(void);

/* Side paths of the last batch (0 front, 1 rear); cleared at a batch start. */
void terminal_clear_side_paths(void);
void terminal_keep_side_path(int side, const std::string &path);
std::string terminal_side_path(int side);

/* The side a page of the running synchronous batch belongs to (-1 none):
 * the page pipeline keeps its output under that side. */
int terminal_page_side(void);
void terminal_set_page_side(int side);

/* The pipeline's flag-1 merge of a page on an open terminal: a copy of the
 * page becomes that side's barcode image before the page goes. */
void terminal_keep_barcode_image(const std::string &page, int counter);

/* The open device went (QSS_CloseScanner): terminal mode, tables, side paths
 * and the private folder go with it. */
void terminal_device_closed(void);

/* do_scan on this thread with the page pipeline run on the sides; its final code. */
int terminal_run_batch(void);

#endif
