// The name GoogleTest shows for a case of a table: the case's `title`, with every character that
// is not a letter or a digit made "_".
#pragma once

#include <cctype>
#include <string>

#include <gtest/gtest.h>

template <typename Case> std::string CaseName(const testing::TestParamInfo<Case>& param) {
    std::string name = param.param.title;
    for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) {
            ch = '_';
        }
    }
    return name;
}
