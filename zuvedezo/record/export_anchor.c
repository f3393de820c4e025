/* Keeps the shared build of the image library non-empty; the archive supplies the code. */
int zuvedezo_shared_anchor_;
