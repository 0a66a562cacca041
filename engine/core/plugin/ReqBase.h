#pragma once
// Polymorphic base of the request structures that services build on the stack and pass by
// reference to each other, so that a request can be destroyed through a base reference.

namespace zerivo::nerbo {

class ReqBase {
  public:
    virtual ~ReqBase() = default;
};

}  // namespace zerivo::nerbo
