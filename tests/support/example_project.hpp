// The bundled example, registered and imported in a scratch project: final-mix, alt-mix, and the
// stems vocals, drums and bass of the derivation take1; the evaluation final-mix-vs-alt-mix
// compares the mixes. The root is a folder of the temporary directory, so that the directory
// itself is a place outside the project.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scratch_project.hpp"
#include "support/test_support.hpp"

namespace oskvel::testing {

class ExampleProject : public ::testing::Test, protected ScratchProject {
protected:
    ExampleProject() : ScratchProject("demo") {}
    void SetUp() override {
        copy_demo(root());
        ASSERT_EQ(run_steps(root(), {{"init", "--name", "demo"},
                                     {"add", "mixes/final-mix.wav"},
                                     {"add", "mixes/alt-mix.wav", "--id", "alt-mix"},
                                     {"import", "runs/take1/job.json"},
                                     {"import", "listening/final-vs-alt.json"}}),
                  "");
    }
    // Runs in the root itself, as a user at work in the project does.
    RunResult tool(const std::vector<std::string>& args) const { return run_tool(args, root()); }

    // A command line and all that it must give: its status and both streams, exactly.
    struct Step {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    };
    // Runs each step in turn, each on what the ones before it left.
    void expect_steps(const std::vector<Step>& steps) const {
        for (const Step& step : steps) {
            const RunResult r = tool(step.args);
            EXPECT_EQ(r.status, step.status) << step.args.front();
            EXPECT_EQ(r.out, step.out);
            EXPECT_EQ(r.err, step.err);
        }
    }
};

}  // namespace oskvel::testing
