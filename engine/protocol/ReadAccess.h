// The read-access rule of the TCP protocols: which of a connection's sockets may send to the port.
#pragma once

// Modes: 0 no socket; 1 the first socket of the list; 2 the last; 3 the socket that sent first (the
// current one) until it goes; anything else every socket. `first` and `last` are null for an empty
// list, which lets modes 1 and 2 pass. A socket that passes becomes `current`. The caller holds the
// lock that guards its list and `current`.
template <typename Socket>
bool PassesReadAccess(int mode, Socket* socket, Socket* first, Socket* last, Socket*& current) {
  bool pass = false;
  switch (mode) {
    case 0:
      return false;
    case 1:
      pass = first == nullptr || first == socket;
      break;
    case 2:
      pass = last == nullptr || last == socket;
      break;
    case 3:
      pass = current == nullptr || current == socket;
      break;
    default:
      pass = true;
      break;
  }
  if (pass) current = socket;
  return pass;
}
