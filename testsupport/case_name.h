// Names the cases of a parameterised test after their `name` field.
#ifndef QUENVAR_TESTSUPPORT_CASE_NAME_H_
#define QUENVAR_TESTSUPPORT_CASE_NAME_H_

#include <string>

namespace testsupport {

// A name generator for INSTANTIATE_TEST_SUITE_P: the case's `name`, which must
// be unique in its table and hold only letters, digits and underscores.
struct CaseName {
  template <class ParamInfo>
  std::string operator()(const ParamInfo& info) const {
    return info.param.name;
  }
};

}  // namespace testsupport

#endif  // QUENVAR_TESTSUPPORT_CASE_NAME_H_
