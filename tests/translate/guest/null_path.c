/* A null-pointer path as GCC compiles it at -O2 for the 750: the path with
   n != 0 dereferences a null pointer, so it becomes a load from 0 followed
   by a trap (-fisolate-erroneous-paths-dereference). */
int g(int *p, int n);
int g(int *p, int n) {
  if (n) p = 0;
  return *p;
}
