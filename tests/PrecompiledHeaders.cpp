// The program that builds the test executables' shared precompiled header; it is never run.
int main() { return 0; }
