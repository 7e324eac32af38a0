// The address that opens the live bot of the user's server on a phone: the
// engines' token rides in the fragment, which a browser never sends to a
// server, and the page takes it from there.

export function phoneLink(record) {
  const url = String(record?.url ?? '').replace(/\/+$/, '');
  return `${url}/live/ui/#token=${encodeURIComponent(String(record?.token ?? ''))}`;
}
