# Generated C++ of package nockchain.public.v2 would open `namespace public`,
# a keyword: the namespace becomes public_ (descriptors keep the package).
# Usage: cmake -DFILES="a.pb.h;a.pb.cc" -P rename_public.cmake
foreach(f IN LISTS FILES)
  file(READ "${f}" text)
  string(REPLACE "namespace public {" "namespace public_ {" text "${text}")
  string(REPLACE "// namespace public\n" "// namespace public_\n" text "${text}")
  string(REPLACE "::public::" "::public_::" text "${text}")
  file(WRITE "${f}" "${text}")
endforeach()
