% graphlabel in Octave: values, argument errors, nlhs.
1;

function check(A, labels, sizes)
  [l, s] = graphlabel(A);
  assert(l, labels);
  assert(s, sizes);
end

check(sparse(0, 0), zeros(0, 1), 0);
check(speye(4), (1:4)', ones(4, 1));
check(sparse(2, 1, 1, 2, 2), [2; 1], [1; 1]);                  % edge 1 -> 2
check(sparse([3 1 4 2], [1 3 2 4], 1, 4, 4), [1; 2; 1; 2], [2; 2]);
A = sparse([2 3 1 4], [1 2 3 3], 1, 4, 4);                      % cycle 1-2-3, edge 3 -> 4
check(A, [2; 2; 2; 1], [1; 3]);
check(logical(A), [2; 2; 2; 1], [1; 3]);                         % values never read
check(A * 1i, [2; 2; 2; 1], [1; 3]);

graphlabel(A);                    % no output requested: only labels stored

% one output: labels only
l = graphlabel(A);
assert(l, [2; 2; 2; 1]);

% a long path: explicit stacks, no recursion
n = 2e6;
P = sparse(2:n, 1:n - 1, 1, n, n);
[l, s] = graphlabel(P);
assert(l(1), n);
assert(l(end), 1);
assert(numel(s), n);

zel_expect_error('Too many output arguments: at most 2', {'graphlabel', 3}, A);
zel_expect_error('Too many output arguments: at most 2', {'graphlabel', 3});   % before the inputs
zel_expect_error('1 inputs required.', 'graphlabel');
zel_expect_error('1 inputs required.', 'graphlabel', speye(2), speye(2));
zel_expect_error('Input must be a square sparse matrix.', 'graphlabel', eye(2));
zel_expect_error('Input must be a square sparse matrix.', 'graphlabel', sparse(2, 3));
zel_expect_error('Input must be a square sparse matrix.', 'graphlabel', 'ab');
for bad = {{}, struct('a', 1), int8(3), true, sparse(true(2, 3)), sparse(0, 3), zeros(0, 0), single(1)}
  zel_expect_error('Input must be a square sparse matrix.', 'graphlabel', bad{1});
end
% only the pattern is read: NaN and Inf values are edges like any other
check(sparse([2 3 1 4], [1 2 3 3], [NaN Inf -Inf NaN], 4, 4), [2; 2; 2; 1], [1; 3]);

disp('graphlabel_test: all passed');
