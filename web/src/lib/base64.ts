// Standard base64 between bytes and text: the host's file commands carry bytes
// this way, and sync keeps keys and sealed blobs in it.

// String.fromCharCode takes its bytes as call arguments; slices keep that under engine limits.
const base64Slice = 32768;

/** Standard base64 of the bytes, with "=" padding and no line breaks. */
export function bytesToBase64(bytes: Uint8Array): string {
  let binary = '';
  for (let offset = 0; offset < bytes.length; offset += base64Slice) {
    binary += String.fromCharCode(...bytes.subarray(offset, offset + base64Slice));
  }
  return btoa(binary);
}

/** The bytes of standard base64 text; text that is not base64 throws. */
export function base64ToBytes(text: string): Uint8Array<ArrayBuffer> {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}
