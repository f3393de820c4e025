/* Keeps the shared build of the SDK non-empty; the archives supply the code. */
int qvxscansdk_anchor_;
