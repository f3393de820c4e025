/* Result documents of the binding library: a tree collected from Tesseract's
 * result iterator, written into one malloc block in the node or the text layout. */
#ifndef TESS_INTERNAL_H
#define TESS_INTERNAL_H

#include <string>
#include <vector>

#include <tesseract/baseapi.h>

namespace tessocr {

struct DocNode {
    int level = 0;     /* 1 block, 2 paragraph, 3 line, 4 word, 5 symbol */
    int box[4] = {};   /* left, top, right, bottom, inclusive */
    float confidence = 0;
    std::string text;
    std::vector<DocNode> children;
};

struct DocPage {
    int width = 0, height = 0, xdpi = 0, ydpi = 0;
    bool recognised = false;
    DocNode root;      /* children are the blocks */
};

/* Walks the recognised page of `api` into `page.root`. */
void CollectDocument(tesseract::TessBaseAPI &api, DocPage &page);
/* One malloc block holding the document of `page` (text layout or node layout). */
void *EmitDocument(const DocPage &page, bool textLayout);
/* One malloc block: `pages.size()` page entries followed by their documents. */
void *EmitPages(const std::vector<DocPage> &pages, bool textLayout);

}  // namespace tessocr

#endif
