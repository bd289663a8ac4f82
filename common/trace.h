// The diagnostic sink for --verbose link traces. Core code never prints; it
// hands lines to the sink the program set (stderr), or to nothing.
#pragma once

#include <functional>
#include <string_view>

namespace isp {

class Trace {
  public:
    using Sink = std::function<void(std::string_view)>;
    void SetSink(Sink s) { sink_ = std::move(s); }
    bool On() const { return static_cast<bool>(sink_); }
    void Line(std::string_view s) const {
        if (sink_) sink_(s);
    }

  private:
    Sink sink_;
};

}  // namespace isp
