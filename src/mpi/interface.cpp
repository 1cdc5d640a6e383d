// Discovery of the partition interface and the exchanges between neighbouring ranks.
#include "interface.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <type_traits>

#include "frame/reference_elements.h"
#include "frame/sorted_nodes.h"

namespace qorv::celvane3d::mpi {

namespace {

// The faces of every element as sorted node lists (a triangle's fourth slot NONE_ID).
template <class Ref, class Visit>
void for_each_face(const dense2D<unsigned>& connect, Visit visit) {
  for (unsigned j = 0; j < connect.cols(); ++j) {
    const unsigned* col = connect.column(j);
    for (unsigned k = 0; k < Ref::n_faces; ++k) {
      std::array<unsigned, 4> f = {NONE_ID, NONE_ID, NONE_ID, NONE_ID};
      for (unsigned i = 0; i < 4 && Ref::faces[k][i] != no_local_node; ++i)
        f[i] = col[Ref::faces[k][i]];
      sort_nodes<4>(f.data());  // a triangle's NONE_ID stays last
      visit(f);
    }
  }
}

// A face between two elements of the part reaches visit twice, once from either side, with the
// same sorted list. nodes_of_single relies on that equality to tell inner faces from outer ones.
template <class Visit>
void for_each_solid_face(const std::array<const dense2D<unsigned>*, n_solid_types>& c,
                         Visit visit) {
  for_each_face<ref_H8>(*c[0], visit);
  for_each_face<ref_W6>(*c[1], visit);
  for_each_face<ref_P5>(*c[2], visit);
  // A tetrahedron's faces are the four triples of its vertices: sorted once, they come out
  // sorted.
  const dense2D<unsigned>& t = *c[3];
  for (unsigned j = 0; j < t.cols(); ++j) {
    std::array<unsigned, 4> v;
    std::copy(t.column(j), t.column(j) + 4, v.begin());
    sort_nodes<4>(v.data());
    // Vertices 9, 2, 7, 4 become 2, 4, 7, 9 and give (2, 4, 7), (2, 4, 9), (2, 7, 9) and (4, 7,
    // 9).
    visit(std::array<unsigned, 4>{v[0], v[1], v[2], NONE_ID});
    visit(std::array<unsigned, 4>{v[0], v[1], v[3], NONE_ID});
    visit(std::array<unsigned, 4>{v[0], v[2], v[3], NONE_ID});
    visit(std::array<unsigned, 4>{v[1], v[2], v[3], NONE_ID});
  }
}

// The nodes of the entities that occur once, entities given by for_each(visit) as sorted node
// lists of N slots (NONE_ID past the last node), grouped by their smallest node.
template <std::size_t N, class ForEach>
std::vector<unsigned char> nodes_of_single(unsigned n, ForEach for_each) {
  // The nodes after the smallest: a plain number for an edge, which sorts without a compare
  // of arrays.
  using rest_type = std::conditional_t<N == 2, unsigned, std::array<unsigned, N - 1>>;
  // A counting sort by smallest node: first[v + 1] counts the entities of v, then the running sum
  // turns the counts into offsets. For n = 4 and edges (0, 1), (0, 2), (1, 2), (0, 1) the counts
  // 0, 3, 1, 0, 0 become 0, 3, 4, 4, 4.
  std::vector<std::uint64_t> first(std::size_t(n) + 1, 0);
  for_each([&](const std::array<unsigned, N>& e) { ++first[e[0] + 1]; });
  for (unsigned v = 0; v < n; ++v) first[v + 1] += first[v];
  std::vector<rest_type> rest(first[n]);
  // The next free slot of each group, kept apart because first is still needed for the group
  // bounds. for_each must visit the same entities in both passes, or a group would run over into
  // the next one.
  std::vector<std::uint64_t> fill(first.begin(), first.end() - 1);
  for_each([&](const std::array<unsigned, N>& e) {
    rest_type& r = rest[fill[e[0]]++];
    if constexpr (N == 2)
      r = e[1];
    else
      std::copy(e.begin() + 1, e.end(), r.begin());
  });
  std::vector<unsigned char> single(n, 0);
  for (unsigned v = 0; v < n; ++v) {
    const auto begin = rest.begin() + first[v], end = rest.begin() + first[v + 1];
    std::sort(begin, end);
    for (auto i = begin; i != end;) {
      auto j = i + 1;
      while (j != end && *j == *i) ++j;
      // A run of equal lists is one entity. In the example above group 0 sorts to 1, 1, 2: edge
      // (0, 1) occurs twice and is skipped, while (0, 2) is single and flags nodes 0 and 2.
      if (j == i + 1) {
        single[v] = 1;
        if constexpr (N == 2) {
          single[*i] = 1;
        } else {
          for (unsigned x : *i)
            if (x != NONE_ID) single[x] = 1;
        }
      }
      i = j;
    }
  }
  return single;
}

// A point of pos, rows past its last taken as 0 (a surface may come without a z row).
std::array<double, 3> point(const dense2D<double>& pos, unsigned v) {
  std::array<double, 3> x = {0, 0, 0};
  for (unsigned i = 0; i < 3 && i < pos.rows(); ++i) x[i] = pos(i, v);
  return x;
}

struct box {
  double lo[3] = {1, 1, 1}, hi[3] = {0, 0, 0};  // empty: lo above hi
  bool empty() const { return lo[0] > hi[0]; }
  // An empty box contains no point. The negated test also puts a NaN coordinate outside.
  bool contains(const std::array<double, 3>& x) const {
    for (int i = 0; i < 3; ++i)
      if (!(x[i] >= lo[i] && x[i] <= hi[i])) return false;
    return true;
  }
  // Symmetric in the two boxes, so two ranks come to the same answer about each other. Boxes that
  // merely touch do meet, as parts divided by a flat plane need. The empty test has to come first:
  // the bounds 1 and 0 of an empty box would otherwise seem to overlap a box from -5 to 5.
  bool meets(const box& o) const {
    if (empty() || o.empty()) return false;
    for (int i = 0; i < 3; ++i)
      if (o.hi[i] < lo[i] || hi[i] < o.lo[i]) return false;
    return true;
  }
};

}  // namespace

void reserve_numbers(std::vector<std::uint64_t>& numbers, std::size_t n) {
  const std::size_t old_size = numbers.size();
  numbers.reserve(n);
  // Advice goes to the tail alone, taken from data() after reserve, which may have moved the
  // storage. The guard keeps n - old_size from wrapping when the vector is already longer than n.
  if (n > old_size)
    advise_huge_pages(numbers.data() + old_size, (n - old_size) * sizeof(std::uint64_t));
}

void append_sequence(std::vector<std::uint64_t>& numbers, std::uint64_t first, std::size_t count) {
  reserve_numbers(numbers, numbers.size() + count);
  for (std::size_t i = 0; i < count; ++i) numbers.push_back(first + i);
}

// Codes are negated so that the minimum picks the one nearest zero, and INT_MAX stands for a pass.
// Ranks with 0, -3 and -2 contribute INT_MAX, 3 and 2, and all of them return -2.
int agreed_code(MPI_Comm comm, int code) {
  int mine = code == 0 ? INT_MAX : -code, all = INT_MAX;
  MPI_Allreduce(&mine, &all, 1, MPI_INT, MPI_MIN, comm);
  return all == INT_MAX ? 0 : -all;
}

bool all_ok(MPI_Comm comm, bool ok) {
  int mine = ok ? 1 : 0, all = 0;
  MPI_Allreduce(&mine, &all, 1, MPI_INT, MPI_MIN, comm);
  return all == 1;
}

namespace {
constexpr std::size_t piece_bytes = std::size_t(1) << 30;
}  // namespace

// Rounds up: 0 bytes take no piece, 2^30 take one and 2^30 + 1 take two. It must agree with the
// loops of post_send and post_receive, since callers reserve pending by it.
std::size_t pieces(std::size_t bytes) { return (bytes + piece_bytes - 1) / piece_bytes; }

// The pieces share one tag: MPI matches messages of the same pair, tag and communicator in posting
// order, so they land in sequence. data must stay in place and unchanged until the requests
// complete.
void post_send(MPI_Comm comm, int q, int tag, const void* data, std::size_t bytes,
               std::vector<MPI_Request>& pending) {
  const char* p = static_cast<const char*>(data);
  for (std::size_t at = 0; at < bytes; at += piece_bytes) {
    pending.emplace_back();
    MPI_Isend(p + at, int(std::min(piece_bytes, bytes - at)), MPI_BYTE, q, tag, comm,
              &pending.back());
  }
}

// bytes must equal the sender's count, so that both sides cut the same pieces; zero bytes post
// nothing on either side.
void post_receive(MPI_Comm comm, int q, int tag, void* data, std::size_t bytes,
                  std::vector<MPI_Request>& pending) {
  char* p = static_cast<char*>(data);
  for (std::size_t at = 0; at < bytes; at += piece_bytes) {
    pending.emplace_back();
    MPI_Irecv(p + at, int(std::min(piece_bytes, bytes - at)), MPI_BYTE, q, tag, comm,
              &pending.back());
  }
}

bool exchange(MPI_Comm comm, const std::vector<int>& ranks,
              const std::vector<std::vector<unsigned char>>& send,
              std::vector<std::vector<unsigned char>>& received, bool failed) noexcept {
  const std::size_t n = ranks.size();
  std::vector<unsigned long long> out_sizes, in_sizes;
  std::vector<MPI_Request> requests, pending;
  received.clear();
  if (!agreed_step(comm, failed, [&] {
        out_sizes.resize(n);
        in_sizes.resize(n);
        // Receives of the sizes take slots 0 to n - 1, sends take n to 2n - 1.
        requests.resize(2 * n);
        received.resize(n);
      }))
    return false;
  for (std::size_t i = 0; i < n; ++i) {
    out_sizes[i] = send[i].size();
    MPI_Irecv(&in_sizes[i], 1, MPI_UNSIGNED_LONG_LONG, ranks[i], 0, comm, &requests[i]);
    MPI_Isend(&out_sizes[i], 1, MPI_UNSIGNED_LONG_LONG, ranks[i], 0, comm, &requests[n + i]);
  }
  // in_sizes may be read once this wait is over, and the buffers below are sized from it.
  MPI_Waitall(int(2 * n), requests.data(), MPI_STATUSES_IGNORE);
  if (!agreed_step(comm, failed, [&] {
        std::size_t count = 0;
        for (std::size_t i = 0; i < n; ++i) {
          received[i].resize(in_sizes[i]);
          count += pieces(in_sizes[i]) + pieces(out_sizes[i]);
        }
        pending.reserve(count);
      })) {
    received.clear();
    return false;
  }
  for (std::size_t i = 0; i < n; ++i) {
    post_receive(comm, ranks[i], 1, received[i].data(), in_sizes[i], pending);
    post_send(comm, ranks[i], 1, send[i].data(), out_sizes[i], pending);
  }
  MPI_Waitall(int(pending.size()), pending.data(), MPI_STATUSES_IGNORE);
  return true;
}

std::vector<unsigned char> boundary_nodes(
    const std::array<const dense2D<unsigned>*, n_solid_types>& c, unsigned n) {
  // Faces that one local element has lie on the boundary of the part. A part of tetrahedra
  // alone finds them through the core's adjacency.
  if (c[0]->cols() == 0 && c[1]->cols() == 0 && c[2]->cols() == 0) {
    dense2D<unsigned> neighbors;
    // Any result but 0 falls through to the general face count below.
    if (celvane3d::tet_neighbors(*c[3], neighbors) == 0) {
      std::vector<unsigned char> single(n, 0);
      // A NONE_ID in neighbors(m, j) marks face m of tetrahedron j as having no second element
      // here, so its three nodes are flagged.
      for (unsigned j = 0; j < neighbors.cols(); ++j)
        for (unsigned m = 0; m < 4; ++m)
          if (neighbors(m, j) == NONE_ID)
            for (unsigned i = 0; i < 3; ++i) single[(*c[3])(ref_TH4::faces[m][i], j)] = 1;
      return single;
    }
  }
  return nodes_of_single<4>(n, [&](auto visit) { for_each_solid_face(c, visit); });
}

std::vector<unsigned char> surface_boundary_nodes(const dense2D<unsigned>& connectS, unsigned n) {
  // Edges that one local surface element has lie on the boundary of the part.
  return nodes_of_single<2>(n, [&](auto visit) {
    for (unsigned j = 0; j < connectS.cols(); ++j) {
      const unsigned* col = connectS.column(j);
      // A triangle has either a table of three rows or NONE_ID in its fourth.
      const unsigned corners = connectS.rows() == 4 && col[3] != NONE_ID ? 4 : 3;
      for (unsigned i = 0; i < corners; ++i) {
        std::array<unsigned, 2> e = {col[i], col[(i + 1) % corners]};
        // Neighbouring elements may run along an edge in opposite directions; ordered, 7 to 3 and
        // 3 to 7 are both (3, 7).
        if (e[0] > e[1]) std::swap(e[0], e[1]);
        visit(e);
      }
    }
  });
}

bool find_shared_nodes(MPI_Comm comm, const dense2D<double>& pos,
                       const std::vector<std::uint64_t>& global_nodes,
                       const std::vector<unsigned char>& candidate, node_sharing& s,
                       bool failed) noexcept {
  int rank = 0, size = 1;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &size);
  const unsigned n = unsigned(candidate.size());         // the nodes before any new ones
  std::vector<std::pair<std::uint64_t, unsigned>> mine;  // (global, local), by global
  box bounds;
  std::vector<box> boxes;
  if (!agreed_step(comm, failed, [&] {
        boxes.resize(size);
        for (unsigned v = 0; v < n; ++v)
          if (candidate[v]) {
            mine.emplace_back(global_nodes[v], v);
            const std::array<double, 3> x = point(pos, v);
            for (int i = 0; i < 3; ++i) {
              // The first candidate replaces the empty bounds. Taking the minimum with them would
              // stretch a box around x = 5 down to 1.
              const bool first = mine.size() == 1;
              bounds.lo[i] = first ? x[i] : std::min(bounds.lo[i], x[i]);
              bounds.hi[i] = first ? x[i] : std::max(bounds.hi[i], x[i]);
            }
          }
        std::sort(mine.begin(), mine.end());
      }))
    return false;
  // A rank without candidates sends its empty box, which meets no other, so it takes part with no
  // neighbours.
  MPI_Allgather(&bounds, sizeof(box), MPI_BYTE, boxes.data(), sizeof(box), MPI_BYTE, comm);
  std::vector<int> near;
  std::vector<std::vector<unsigned char>> send;
  // A failure here needs no agreement of its own, because exchange takes failed and agrees on it
  // before its first message.
  try {
    for (int q = 0; q < size; ++q)
      if (q != rank && bounds.meets(boxes[q])) {
        near.push_back(q);
        send.emplace_back();
        // A node with the same coordinates on both ranks lies in both boxes, so each side sends
        // its number to the other.
        for (const auto& [g, v] : mine)
          if (boxes[q].contains(point(pos, v))) append_value(send.back(), g);
      }
  } catch (const std::bad_alloc&) {
    failed = true;
  }
  std::vector<std::vector<unsigned char>> received;
  if (!exchange(comm, near, send, received, failed)) return false;

  // Per node, the ranks that sent its global number.
  return agreed_step(comm, failed, [&] {
    std::vector<std::pair<unsigned, int>> pairs;  // (local node, rank)
    s = node_sharing();
    for (std::size_t i = 0; i < near.size(); ++i) {
      const std::size_t before = pairs.size();
      for (std::size_t at = 0; at < received[i].size();) {
        const auto g = read_value<std::uint64_t>(received[i], at);
        // Local index 0 is the smallest possible, so the search stops at the first entry with
        // global number g, whatever its local index.
        const auto it = std::lower_bound(mine.begin(), mine.end(), std::make_pair(g, 0u));
        if (it != mine.end() && it->first == g) pairs.emplace_back(it->second, near[i]);
      }
      // Boxes can meet without a common node; such a rank is left out of neighbors.
      if (pairs.size() > before) s.neighbors.push_back(near[i]);
    }
    // Sorting by node, then rank, gives the order ranks needs. For n = 6 the pairs (2, 0), (2, 3),
    // (5, 0) give first = 0, 0, 0, 2, 2, 2, 3 and ranks = 0, 3, 0.
    std::sort(pairs.begin(), pairs.end());
    s.first.assign(std::size_t(n) + 1, 0);
    for (const auto& p : pairs) ++s.first[p.first + 1];
    for (unsigned v = 0; v < n; ++v) s.first[v + 1] += s.first[v];
    s.ranks.reserve(pairs.size());
    for (const auto& p : pairs) s.ranks.push_back(p.second);
  });
}

}  // namespace qorv::celvane3d::mpi
