// The record of a refusal: the table shared with the Python messages' test, read through the
// library's diagnoses, and the record of an accepted matrix.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "celvane3d.h"
#include "interpolate/arguments.h"

using namespace qorv;

namespace {

// An empty part between two separators is kept, but one after the last separator is dropped:
// "a;b;" gives two parts, and an empty text gives none. A table line whose last column is empty
// therefore comes out one column short.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, sep);) parts.push_back(part);
  return parts;
}

// Any text other than N has to begin with a number, since std::stoul throws otherwise.
unsigned number(const std::string& s) { return s == "N" ? NONE_ID : unsigned(std::stoul(s)); }

// One line of the table in parsed form. line keeps the original text so that a failed expectation
// can show which case it was; rule stays text and is compared with the result of rule_name; row
// and col are NONE_ID where the table says N.
struct refusal {
  std::string line, argument, kind, rule;
  unsigned bound = 0, row = 0, col = 0;
  dense2D<unsigned> matrix;
};

// Lines that are empty or start with # are skipped, and the others are split at tabs into ten
// columns, of which the first and third are not used here. The matrix is written element by
// element, nodes separated by commas and elements by semicolons: with 4 rows, "0,1,2,9;3,4,5,N"
// becomes a 4 x 2 matrix whose last entry is NONE_ID.
std::vector<refusal> refusal_table() {
  // A table that cannot be opened yields no lines and so an empty result, which the test refuses
  // before its loop.
  std::ifstream file(CELVANE3D_REFUSAL_TABLE);
  std::vector<refusal> table;
  for (std::string line; std::getline(file, line);) {
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> f = split(line, '\t');
    if (f.size() != 10) ADD_FAILURE() << "ten columns expected: " << line;
    // ADD_FAILURE records the failure but does not leave the function, so the line must be skipped
    // here before f[9] is read.
    if (f.size() != 10) continue;
    refusal r;
    r.line = line;
    r.argument = f[1];
    r.kind = f[3];
    r.bound = number(f[4]);
    const std::vector<std::string> elements = split(f[6], ';');
    r.matrix = dense2D<unsigned>(number(f[5]), unsigned(elements.size()));
    for (unsigned e = 0; e < elements.size(); ++e) {
      const std::vector<std::string> nodes = split(elements[e], ',');
      EXPECT_EQ(nodes.size(), std::size_t(r.matrix.rows())) << line;
      // Both limits are needed: a column of the wrong length has been reported by the expectation
      // above, but the loop still runs and must stay inside the parts and the matrix.
      for (unsigned i = 0; i < nodes.size() && i < r.matrix.rows(); ++i)
        r.matrix(i, e) = number(nodes[i]);
    }
    r.rule = f[7];
    r.row = number(f[8]);
    r.col = number(f[9]);
    table.push_back(r);
  }
  return table;
}

// The blends' check of a location with r.matrix as its connectM, elements or nodes (bound:
// the count of values, of elements for elements), every other argument sound.
celvane::check_report diagnose_location(const refusal& r) {
  const bool is_connect = r.argument == "connectM";
  const unsigned K = r.matrix.cols();
  // This stands in for connectM when another argument is under test. For elements it has r.bound
  // columns, so an element number is out of range exactly when it reaches the bound; its nodes are
  // all 0 and so lie below n_values.
  const dense2D<unsigned> tetrahedron(4, r.argument == "elements" ? r.bound : 1, 0u);
  dense1D<unsigned> nodes(K), elements(K);
  for (unsigned k = 0; k < K; ++k) {
    nodes[k] = r.argument == "nodes" ? r.matrix(0, k) : k;
    // connectM's columns listed in reverse, so that an element's number is not its place.
    elements[k] = r.argument == "elements" ? r.matrix(0, k) : is_connect ? K - 1 - k : NONE_ID;
  }
  // For elements the bound has already gone into the column count, so the number of values only
  // has to be large enough for nodes[k] = k, which reaches K - 1.
  const unsigned n_values = r.argument == "elements" ? std::max(4u, K) : r.bound;
  const celvane3d::location_fault fault =
      celvane3d::diagnose_location(is_connect ? r.matrix : tetrahedron, nodes, elements,
                                   dense2D<double>(3, K, 0.0), true, n_values);
  // The flag must be set when connectM is the faulty argument and the code is -5, and must stay
  // clear when nodes or elements is at fault.
  EXPECT_EQ(fault.in_connectM, is_connect && fault.code == -5) << r.line;
  return fault.report;
}

// Sends a case to the library function its kind names and returns that function's report. A kind
// handled by none of the branches must be a key of the map, since at() throws for an unknown one.
celvane::check_report diagnose(const refusal& r) {
  static const std::map<std::string, celvane::element_type> kinds = {
      {"TH4", celvane::ET_TH4}, {"P5", celvane::ET_P5},
      {"W6", celvane::ET_W6},   {"H8", celvane::ET_H8},
      {"T3", celvane::ET_T3},   {"FACE_MIX", celvane::ET_FACE_MIX},
      {"SOLID_MIX", celvane::ET_SOLID_MIX}};
  if (r.kind == "LOCATION") return diagnose_location(r);
  if (r.kind == "ANY") return celvane::diagnose_IDs(r.matrix, r.bound);
  if (r.kind == "NEIGHBORS") return celvane::diagnose_neighbor_IDs(r.matrix, r.bound);
  if (r.kind == "IDS") {
    // The vector overload is fed from row 0 alone, so the table gives such a case as a matrix with
    // one row.
    dense1D<unsigned> ids(r.matrix.cols());
    for (unsigned i = 0; i < ids.size(); ++i) ids[i] = r.matrix(0, i);
    return celvane::diagnose_IDs(ids, r.bound);
  }
  // These refusals come out of building the adjacency, not out of a check of node numbers, so the
  // report is an output argument and r.bound plays no part.
  if (r.kind == "FACES") {
    celvane::check_report report;
    dense2D<unsigned> neighbors;
    celvane3d::tet_neighbors(r.matrix, neighbors, report);
    return report;
  }
  return celvane::diagnose_IDs(r.matrix, kinds.at(r.kind), r.bound);
}

// There is no default label, so compilers that warn about unhandled enumerators point here when a
// rule is added. Until it has a case, the new rule reads "?" and does not match its name in the
// table.
const char* rule_name(celvane::check_rule rule) {
  switch (rule) {
    case celvane::CR_PASSED: return "CR_PASSED";
    case celvane::CR_ROWS: return "CR_ROWS";
    case celvane::CR_NOT_BELOW: return "CR_NOT_BELOW";
    case celvane::CR_NONE_ID: return "CR_NONE_ID";
    case celvane::CR_TAIL_START: return "CR_TAIL_START";
    case celvane::CR_AFTER_NONE_ID: return "CR_AFTER_NONE_ID";
    case celvane::CR_CROWDED_FACE: return "CR_CROWDED_FACE";
  }
  return "?";
}

TEST(CheckReport, EveryRefusalOfTheSharedTableNamesItsRuleAndEntry) {
  const std::vector<refusal> table = refusal_table();
  // Without this an unread table would let the loop run zero times and the test pass.
  ASSERT_FALSE(table.empty());
  for (const refusal& r : table) {
    const celvane::check_report report = diagnose(r);
    EXPECT_EQ(rule_name(report.rule), r.rule) << r.line;
    EXPECT_EQ(report.row, r.row) << r.line;
    EXPECT_EQ(report.col, r.col) << r.line;
  }
}

TEST(CheckReport, TheFaultIsTheFirstInColumnOrderAndAgreesWithTheCheck) {
  // Column 70 (in the second block of 64) holds a node out of range in row 1 and column 90 one
  // in row 0: the first column is reported, whatever the rows.
  dense2D<unsigned> m(4, 100, 0u);
  // Both entries break the same rule, so only the order of the search decides which is reported. A
  // search along rows would meet the 60 in row 0 first.
  m(1, 70) = 50;
  m(0, 90) = 60;
  const celvane::check_report r = celvane::diagnose_IDs(m, celvane::ET_TH4, 10);
  EXPECT_EQ(r.rule, celvane::CR_NOT_BELOW);
  EXPECT_EQ(r.col, 70u);
  EXPECT_EQ(r.row, 1u);
  EXPECT_EQ(r.value, 50u);
  EXPECT_EQ(r.bound, 10u);
  EXPECT_FALSE(celvane::check_IDs(m, celvane::ET_TH4, 10));
  // With both entries back at 0 the matrix is valid, which shows that they were the only cause of
  // the refusal.
  m(1, 70) = 0;
  m(0, 90) = 0;
  EXPECT_EQ(celvane::diagnose_IDs(m, celvane::ET_TH4, 10).rule, celvane::CR_PASSED);
  EXPECT_TRUE(celvane::check_IDs(m, celvane::ET_TH4, 10));
}

}  // namespace
