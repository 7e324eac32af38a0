// A web proxy on a loopback port chosen at run time that lets nothing through:
// every request (an https CONNECT included) is answered 403 and its connection
// closed. Given to the driver as https_proxy, so whatever it would fetch from
// outside the machine (the update check) ends here.

import net from 'node:net';

export async function startRefusingProxy() {
  const server = net.createServer((socket) => {
    socket.on('error', () => {});
    socket.once('data', () => socket.end('HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n'));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}
