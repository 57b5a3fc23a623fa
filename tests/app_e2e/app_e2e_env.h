#pragma once

namespace kv::test {

class XvfbSession;

// The X server the QApplication of the launcher's end-to-end tests runs on.
XvfbSession& app_session();

}  // namespace kv::test
