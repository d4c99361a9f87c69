// Empty program: the layer libraries are linked into it whole, so that every object of a layer
// must find its symbols in that layer or the layers below it (see the top-level CMakeLists.txt).
int main() { return 0; }
