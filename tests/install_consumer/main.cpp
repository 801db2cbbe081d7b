// A product module's use of the installed support layer: Error thrown and
// caught on both sides of the library, the readers, the merge, the array
// conversions. Exits 0 when every use behaves, else names what did not.
//   install_consumer [PLUGIN]
// With PLUGIN, the plug-in the loader took must be that file: a plug-in of
// the build tree or of another install found first would prove nothing.
#include <dlfcn.h>
#include <link.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/common.h"
#include "event_handler/handler.h"

namespace {

int failures = 0;

void Expect(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "install_consumer: %s\n", what);
    ++failures;
  }
}

void ErrorThrownHere() {
  try {
    throw vakotrovik::Error(vakotrovik::Error::INVALID_PARAMETER, "from the consumer");
  } catch (const vakotrovik::Error& e) {
    Expect(e.GetCode() == vakotrovik::Error::INVALID_PARAMETER, "own Error: code");
    Expect(std::strcmp(e.what(), "from the consumer") == 0, "own Error: what()");
    const std::runtime_error& base = e;
    Expect(std::string(base.std::runtime_error::what()) ==
               "VakoTrovik error, code=120, reason=[from the consumer]",
           "own Error: composed text");
  }
}

void Readers() {
  Json::Value event(Json::objectValue);
  event["path"] = "/volume1/music/a.flac";
  std::string path;
  vakotrovik::GetJsonValue(path, event, "path", true);
  Expect(path == "/volume1/music/a.flac", "GetJsonValue<std::string>");

  // Thrown inside the library, caught here by type: its type information
  // left the library.
  bool caught = false;
  try {
    int count = 0;
    vakotrovik::GetJsonValue(count, event, "count", true);
  } catch (const vakotrovik::Error& e) {
    caught = e.GetCode() == vakotrovik::Error::INVALID_PARAMETER &&
             e.GetReason().rfind("Missing property: count", 0) == 0;
  }
  Expect(caught, "GetJsonValue of a missing required member throws vakotrovik::Error");
  Expect(vakotrovik::AppendData(Json::Value(1)) == ", data=1", "AppendData");
}

void Merge() {
  Json::Value target(Json::objectValue);
  target["keep"] = "x";
  target["drop"] = 1;
  Json::Value changes(Json::objectValue);
  changes["drop"] = Json::nullValue;
  changes["nested"]["on"] = true;
  vakotrovik::JsonApplyChanges(target, changes);
  Expect(target["keep"] == "x" && !target.isMember("drop") && target["nested"]["on"] == true,
         "JsonApplyChanges");

  const std::vector<std::string> names = {"audio", "video"};
  Expect(vakotrovik::JsonArr2Vec<std::string>(vakotrovik::Vec2JsonArr(names)) == names,
         "Vec2JsonArr / JsonArr2Vec round trip");
  Expect(vakotrovik::FileCategoryQueries.count("image") == 1, "FileCategoryQueries");
}

std::string RealPath(const char* path) {
  char* real = realpath(path, nullptr);
  std::string result = real != nullptr ? real : std::string("(") + path + ": no such file)";
  free(real);  // NOLINT(cppcoreguidelines-no-malloc): realpath's allocation
  return result;
}

// The file the loader took for the plug-in's soname. Not dladdr(&Handler):
// in a program that takes the address of a library's function, that
// address may be the program's own stub for it.
void LoadedFrom(const char* expected) {
  void* handle = dlopen("fileindex_event_handler.so", RTLD_NOW | RTLD_NOLOAD);
  const link_map* map = nullptr;
  if (handle == nullptr || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
    Expect(false, "the plug-in is not among the loaded objects");
  } else if (RealPath(map->l_name) != RealPath(expected)) {
    std::fprintf(stderr, "install_consumer: the plug-in loaded is %s, not %s\n", map->l_name,
                 expected);
    ++failures;
  }
  if (handle != nullptr) {
    dlclose(handle);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The entry point resolves through the package like the rest; it is not
  // called, since it acts on the platform.
  const HandlerFn entry = &Handler;
  static_cast<void>(entry);
  if (argc > 1) {
    LoadedFrom(argv[1]);
  }

  ErrorThrownHere();
  Readers();
  Merge();
  if (failures != 0) {
    return 1;
  }
  std::puts("install_consumer: the installed package works");
  return 0;
}
