// A stand-in for the file-system library, for the tests of how the drive loads it: it
// exports only the version call, reporting the version it was built with.
extern "C" __declspec(dllexport) unsigned long __stdcall DokanVersion() {
  return ZORN_PLANTED_VERSION;
}
