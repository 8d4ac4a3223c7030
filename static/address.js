// The search state and its two written forms, the page address and the search API's query;
// and the photo that the address may name over its search.

// Open-ended date ranges are completed with these bounds, as the API filters by date only with both ends.
const EARLIEST_DATE = '1970-01-02';
const LATEST_DATE = '9999-12-31';

export const EMPTY_STATE = Object.freeze({
  q: '', fmt: [], sizeMin: '', sizeMax: '', sizeUnit: 'mb', dateStart: '', dateEnd: '', page: 1,
});

export function stateFromLocation() {
  const params = new URLSearchParams(location.search);
  const page = Number.parseInt(params.get('page') ?? '1', 10);
  const unit = (params.get('size_unit') ?? 'mb').toLowerCase();
  return {
    q: params.get('q') ?? '',
    fmt: params.getAll('fmt').filter((f) => f !== ''),
    sizeMin: params.get('size_min') ?? '',
    sizeMax: params.get('size_max') ?? '',
    sizeUnit: ['kb', 'mb', 'gb'].includes(unit) ? unit : 'mb',
    dateStart: params.get('date_start') ?? '',
    dateEnd: params.get('date_end') ?? '',
    page: Number.isFinite(page) && page >= 1 ? page : 1,
  };
}

// The address form of a state: only what differs from the defaults.
function stateToParams(s) {
  const params = new URLSearchParams();
  if (s.q.trim()) params.set('q', s.q);
  for (const f of s.fmt) params.append('fmt', f);
  if (s.sizeMin) params.set('size_min', s.sizeMin);
  if (s.sizeMax) params.set('size_max', s.sizeMax);
  if ((s.sizeMin || s.sizeMax) && s.sizeUnit !== 'mb') params.set('size_unit', s.sizeUnit);
  if (s.dateStart) params.set('date_start', s.dateStart);
  if (s.dateEnd) params.set('date_end', s.dateEnd);
  if (s.page > 1) params.set('page', String(s.page));
  return params;
}

export function stateHref(s) {
  return photoHref(s, '');
}

// ---------- a photo over the search ----------

// A result is named by its scan directory's index and its path below it, which is what its
// file's URL says too.
export const photoKey = (item) => `${item.root_index ?? ''}/${item.rel_path}`;

export function photoFromLocation() {
  return new URLSearchParams(location.search).get('photo') ?? '';
}

// The search's address with the photo last, so that it reads as the search plus the photo.
export function photoHref(s, photo) {
  const params = stateToParams(s);
  if (photo) params.set('photo', photo);
  const query = params.toString();
  return query ? `/?${query}` : '/';
}

// The API form: the same names, with a one-sided date range closed so that it takes effect.
export function stateToApiParams(s) {
  const params = stateToParams({ ...s, page: 1 });
  params.set('page', String(s.page));
  if (s.sizeMin || s.sizeMax) params.set('size_unit', s.sizeUnit);
  if (s.dateStart && !s.dateEnd) params.set('date_end', LATEST_DATE);
  if (s.dateEnd && !s.dateStart) params.set('date_start', EARLIEST_DATE);
  return params;
}

export function activeFilterCount(s) {
  return (s.fmt.length ? 1 : 0) + (s.sizeMin || s.sizeMax ? 1 : 0) + (s.dateStart || s.dateEnd ? 1 : 0);
}

// Both dates given and the first after the last: the search can find nothing.
export function reversedDateRange(s) {
  const day = (text) => {
    const m = /^(\d{1,4})-(\d{1,2})-(\d{1,2})$/.exec(text.trim());
    return m ? Number(m[1]) * 10000 + Number(m[2]) * 100 + Number(m[3]) : null;
  };
  const start = day(s.dateStart);
  const end = day(s.dateEnd);
  return start !== null && end !== null && start > end;
}
