/* Keeps the library non-empty; the exports come from the core archive. */
