// The registry script of TarnwickHTTP (component/TarnwickHTTP.rgs), embedded at build time.
#pragma once

namespace tarnwick::adapter {

// The script's UTF-8 text, NUL-terminated; lives as long as the process. %MODULE% in it stands
// for the library's full path.
const char* TarnwickHttpRegistryScript() noexcept;

}  // namespace tarnwick::adapter
