% zel_expect_error(expected, name, args...): calls the MEX function `name` with
% args and checks that it stops with exactly the message `expected`. Octave
% reports mexErrMsgTxt(msg) as "name: msg"; that prefix is stripped.
% With name given as {name, n} the call asks for n outputs.
function zel_expect_error(expected, name, varargin)
  nout = 0;
  if iscell(name)
    nout = name{2};
    name = name{1};
  end
  try
    out = cell(1, nout);
    if nout > 0
      [out{:}] = feval(name, varargin{:});
    else
      feval(name, varargin{:});
    end
  catch err
    msg = err.message;
    prefix = [name ': '];
    if strncmp(msg, prefix, numel(prefix))
      msg = msg(numel(prefix) + 1:end);
    end
    if ! strcmp(msg, expected)
      error('zel_expect_error: %s: expected "%s", got "%s"', name, expected, msg);
    end
    return;
  end
  error('zel_expect_error: %s: expected the error "%s", but the call returned', name, expected);
end
